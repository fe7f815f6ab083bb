"""Runs a bootstrapper under Wine with the arguments given, as a user would start it, and saves
screenshots of its splash and of the first window its front-end shows, as splash.png and
front-end.png. Prints the bootstrapper's standard output and exit code; an "Installer error"
box is printed and its OK pressed. With /S among the arguments there is no splash to take,
and an earlier splash screenshot is left as it is.

Runs inside a Wine session (DISPLAY and WINEPREFIX set, as scripts/with-wine-session leaves
them) with the screenshot and runner tools of a build; scripts/try-bootstrapper sets both up.
Exits with the bootstrapper's exit code, or 1 when it was 0 but an error box came or a window
that should have come was never seen.

Usage: python3 -m try_bootstrapper --tools BUILD_DIR [--shots DIR] [--front-end-class NAME]
                                   BOOTSTRAPPER.exe [ARGUMENTS...]"""

import argparse
import os
import subprocess
import sys
import time

SCRIPTS = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(SCRIPTS)
WINE_RUN = os.path.join(SCRIPTS, "wine-run")
BMP_TO_PNG = os.path.join(ROOT, "tests", "splash", "bmp-to-png.py")
SPLASH_CLASS = "win32app"
# How long a watcher may take to start looking, and how long it looks: Wine's first start of
# a program in a fresh prefix takes seconds.
WATCHER_START_SECONDS = 60
SPLASH_WAIT_MS = 30000
FRONT_END_WAIT_MS = 40000
# The front-end's first paint may still be going on when its window is first not flat.
FRONT_END_DELAY_MS = 300


def windows_path(path):
    return subprocess.run(["winepath", "-w", path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          encoding="utf-8", check=True).stdout.strip()


def remove(path):
    try:
        os.remove(path)
    except FileNotFoundError:
        pass


class Watcher:
    """One screenshot tool waiting for a window to be drawn on the screen, then capturing it."""

    def __init__(self, name, shots, screenshot, window_options):
        self.name = name
        self.bmp = os.path.join(shots, name + ".bmp")
        self.png = os.path.join(shots, name + ".png")
        self.ready = os.path.join(shots, name + ".ready")
        for path in (self.bmp, self.png, self.ready):
            remove(path)
        self.process = subprocess.Popen([WINE_RUN, screenshot, windows_path(self.bmp)] + window_options
                                        + ["--ready", windows_path(self.ready)], stdin=subprocess.DEVNULL)

    def wait_until_looking(self):
        deadline = time.monotonic() + WATCHER_START_SECONDS
        while not os.path.exists(self.ready) and self.process.poll() is None and time.monotonic() < deadline:
            time.sleep(0.1)
        if not os.path.exists(self.ready):
            print("the %s watcher never started" % self.name, file=sys.stderr)
        remove(self.ready)

    def finish(self):
        """True when the window was captured; the capture is then saved as PNG."""
        # Every window the bootstrapper brings up is gone once it has ended: a watcher still
        # waiting would only wait out its time.
        if self.process.poll() is None:
            time.sleep(1)
            if self.process.poll() is None:
                self.process.kill()
        if self.process.wait() != 0 or not os.path.isfile(self.bmp):
            print("no screenshot of the %s" % self.name, file=sys.stderr)
            return False
        subprocess.run([sys.executable, BMP_TO_PNG, self.bmp, self.png], check=True)
        print("screenshot: %s" % self.png)
        return True


def try_bootstrapper(bootstrapper, arguments, tools, shots, front_end_class):
    screenshot = os.path.join(tools, "tools", "screenshot", "screenshot.exe")
    runner = os.path.join(tools, "tools", "demo_runner", "demo-runner.exe")
    for tool in (screenshot, runner):
        if not os.path.isfile(tool):
            print("try-bootstrapper: no %s: build the targets screenshot and demo_runner" % tool, file=sys.stderr)
            return 1
    os.makedirs(shots, exist_ok=True)
    silent = "/S" in arguments
    boxes = os.path.join(shots, "error-boxes.txt")
    remove(boxes)

    # The splash can be up and gone within a second: the bootstrapper starts only once every
    # watcher is looking.
    watchers = []
    if not silent:
        watchers.append(Watcher("splash", shots, screenshot, ["--class", SPLASH_CLASS, "--wait-ms", str(SPLASH_WAIT_MS)]))
    front_end_window = ["--class", front_end_class] if front_end_class else ["--other-than", SPLASH_CLASS]
    watchers.append(Watcher("front-end", shots, screenshot, front_end_window
                            + ["--wait-ms", str(FRONT_END_WAIT_MS), "--delay-ms", str(FRONT_END_DELAY_MS)]))
    for watcher in watchers:
        watcher.wait_until_looking()

    print("== %s %s" % (bootstrapper, " ".join(arguments)), flush=True)
    run = subprocess.Popen([WINE_RUN, runner, windows_path(boxes), windows_path(bootstrapper)] + arguments,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
    with open(os.path.join(shots, "stdout.txt"), "wb") as saved:
        for line in run.stdout:
            sys.stdout.buffer.write(line)
            sys.stdout.flush()
            saved.write(line)
    code = run.wait()
    print("== exit code: %d" % code)
    failed = code != 0
    if os.path.isfile(boxes) and os.path.getsize(boxes):
        with open(boxes, encoding="utf-8", errors="replace") as texts:
            for text in texts.read().splitlines():
                print("== error box (OK pressed): %s" % text)
        failed = True

    for watcher in watchers:
        if not watcher.finish():
            failed = True
    if silent:
        print("no splash in silent mode")
    sys.stdout.flush()
    return 1 if failed and code == 0 else code


def main(arguments=None):
    parser = argparse.ArgumentParser(prog="try-bootstrapper", description=__doc__.split("\n\nUsage:")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tools", required=True, metavar="BUILD_DIR",
                        help="the build folder that holds the screenshot and runner tools")
    parser.add_argument("--shots", metavar="DIR", help="where the screenshots go (default: beside the bootstrapper)")
    parser.add_argument("--front-end-class", metavar="NAME",
                        help="the window class of the front-end's window (default: the first window that is"
                        " not the splash)")
    parser.add_argument("bootstrapper")
    parser.add_argument("arguments", nargs=argparse.REMAINDER)
    options = parser.parse_args(arguments)
    bootstrapper = os.path.abspath(options.bootstrapper)
    if not os.path.isfile(bootstrapper):
        print("try-bootstrapper: no such file: %s" % options.bootstrapper, file=sys.stderr)
        return 1
    shots = os.path.abspath(options.shots or os.path.dirname(bootstrapper))
    return try_bootstrapper(bootstrapper, options.arguments, os.path.abspath(options.tools), shots,
                            options.front_end_class)


if __name__ == "__main__":
    sys.exit(main())
