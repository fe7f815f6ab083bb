#!/usr/bin/env python3
"""Attacks on the run's working directory by a program of the run's own user, each made at the
moment it hurts most, through the real installer under Wine (inside a Wine session):

    workspace_attacks.py BUILDDIR

The temporary folder is watched with inotify; the moment the run's folder appears, the
bootstrapper's Unix process is stopped with SIGSTOP, the attack is made, and the process goes
on with SIGCONT. Attacks during the front-end's run wait for the stand-in front-end's report.
What the user's own Windows programs would do (rename, delete, make a folder) is done by a
Windows process, so that Wine applies its sharing rules to it; what Wine's programs cannot do
(make or repoint a link) is done here, as a junction's owner would on Windows.

Each case says how its run must end: it goes on in its own folder (exit 0, the front-end in
that folder, nothing beside it that the run did not write), or it stops before the launch
(exit 1, no front-end); nothing of the run is written in a folder of the attacker's, and the
clean-up never deletes anything of theirs. An attack made at the folder's creation must find
the folder still empty, or the stop came too late to show anything. Each case prints one line;
the exit status is 1 when any case failed."""
import ctypes
import os
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

IN_CREATE = 0x00000100
IN_ISDIR = 0x40000000
RUN_LIMIT = 120  # seconds: the watchdog's, far beyond any run's length
PREFIX = "Brelox-installer-"

libc = ctypes.CDLL(None, use_errno=True)


def windows(path):
    return "Z:" + path.replace("/", "\\")


class FolderWatch:
    """inotify on one folder, for the first folder made there with the workspace's prefix."""

    def __init__(self, folder):
        self.fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0 or libc.inotify_add_watch(self.fd, folder.encode(), IN_CREATE) < 0:
            raise OSError(ctypes.get_errno(), "inotify")

    def wait_for_workspace(self, deadline, process):
        while time.monotonic() < deadline and process.poll() is None:
            ready, _, _ = select.select([self.fd], [], [], 0.05)
            if not ready:
                continue
            data = os.read(self.fd, 65536)
            offset = 0
            while offset < len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, offset)
                name = data[offset + 16:offset + 16 + length].rstrip(b"\0").decode()
                offset += 16 + length
                if mask & IN_ISDIR and name.startswith(PREFIX):
                    return name
        return None

    def close(self):
        os.close(self.fd)


def unix_pid_of(marker):
    """The Unix process whose command line holds this case's own, unique executable path."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                command = f.read()
        except OSError:
            continue
        if marker.encode() in command and b"demo-runner" not in command and b"workspace-attacker" not in command:
            return int(entry)
    return None


def read_report(path):
    """The stand-in's report: its current directory and the files it saw, or None."""
    if not os.path.exists(path):
        return None
    text = open(path, "rb").read().decode("utf-16-le")
    report = {"files": []}
    for line in text.splitlines():
        key, _, value = line.partition("=")
        if key == "file":
            report["files"].append(value)
        else:
            report[key] = value
    return report


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def tree(folder):
    if not os.path.lexists(folder):
        return None
    found = []
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            found.append(os.path.relpath(os.path.join(root, name), folder))
    return sorted(found)


def make_installer(build, root, out):
    front_end = os.path.join(out, "front-end")
    product = os.path.join(out, "product")
    os.makedirs(front_end)
    os.makedirs(product)
    shutil.copy(os.path.join(build, "tools/standin_frontend/InstallerGUI.exe"), front_end)
    with open(os.path.join(product, "readme.txt"), "w") as f:
        f.write("the product\n")
    with open(os.path.join(out, "front-end-files.txt"), "w") as f:
        f.write("InstallerGUI.exe\n")
    splash = os.path.join(out, "splash.bmp")
    subprocess.run([sys.executable, os.path.join(root, "embedded/make-splash-bitmap.py"), splash], check=True)
    installer = os.path.join(out, "installer.exe")
    subprocess.run([os.path.join(root, "scripts/make-installer"), "--front-end", front_end, "--product", product,
                    "--splash", splash, "--front-end-files", os.path.join(out, "front-end-files.txt"),
                    "--stub", os.path.join(build, "brelox-stub.exe"), installer],
                   check=True, stdout=subprocess.DEVNULL)
    return installer


class Case:
    def __init__(self, work, name, installer, tools):
        self.name = name
        self.dir = os.path.join(work, name)
        self.real = os.path.join(self.dir, "temp-real")
        self.link = os.path.join(self.dir, "temp")  # TMP and TEMP: a link to temp-real
        self.attacker = os.path.join(self.dir, "attacker")
        self.victim = os.path.join(self.dir, "victim")
        self.downloads = os.path.join(self.dir, "Downloads")
        self.tools = tools
        for folder in (self.real, self.attacker, self.downloads):
            os.makedirs(folder)
        # Files of the user's that no run may delete.
        os.makedirs(os.path.join(self.victim, "documents"))
        self.victim_bytes = {}
        for file in ("thesis.txt", "documents/letter.txt"):
            with open(os.path.join(self.victim, file), "wb") as f:
                f.write(f"the user's {file}\r\n".encode())
            self.victim_bytes[file] = read_bytes(os.path.join(self.victim, file))
        self.victim_tree = tree(self.victim)
        os.symlink(self.real, self.link)
        self.executable = os.path.join(self.downloads, f"Brelox Setup {name}.exe")
        shutil.copy(installer, self.executable)
        self.report = os.path.join(self.dir, "report.txt")
        self.workspace = None
        self.at_stop = None  # the run's folder when the bootstrapper was stopped

    def repoint(self, target):
        """Points TEMP's link elsewhere in one step, as a junction's owner can."""
        staged = self.link + ".new"
        os.symlink(target, staged)
        os.replace(staged, self.link)

    def attacker_tool(self, *arguments):
        done = subprocess.run(["wine", self.tools["attacker"], *arguments], capture_output=True, text=True,
                              timeout=RUN_LIMIT)
        return done.stdout.strip()

    def run(self, at_creation=None, while_front_end_runs=None, linger_ms=0):
        environment = dict(os.environ, STANDIN_REPORT=windows(self.report), STANDIN_LINGER=str(linger_ms))
        watch = FolderWatch(self.real)
        started = time.monotonic()
        process = subprocess.Popen(["wine", self.tools["attacker"], "run", windows(self.link), windows(self.tools["runner"]),
                                    windows(os.path.join(self.dir, "boxes.txt")), windows(self.executable)],
                                   env=environment, cwd=self.dir,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        notes = []
        try:
            self.workspace = watch.wait_for_workspace(started + RUN_LIMIT, process)
            watch.close()
            if self.workspace is None:
                notes.append("no working directory appeared")
            elif at_creation is not None:
                pid = unix_pid_of(os.path.basename(self.executable))
                if pid is None:
                    notes.append("the bootstrapper's process was not found")
                else:
                    os.kill(pid, signal.SIGSTOP)
                    try:
                        # The attack is made on a folder the run has not written into yet.
                        self.at_stop = tree(os.path.join(self.real, self.workspace))
                        notes.append(f"at the stop: {self.at_stop}")
                        notes.append(at_creation(self))
                    finally:
                        os.kill(pid, signal.SIGCONT)
            if self.workspace is not None and while_front_end_runs is not None:
                while process.poll() is None and not os.path.exists(self.report):
                    time.sleep(0.02)
                notes.append(while_front_end_runs(self))
            output, _ = process.communicate(timeout=max(1, started + RUN_LIMIT - time.monotonic()))
        except subprocess.TimeoutExpired:
            process.kill()
            process.communicate()
            return None, notes + ["the run did not end in time"]
        self.output = output.decode("latin-1")
        return process.returncode, [note for note in notes if note]

    def stopped_in_time(self):
        """An attack at the folder's creation came before the run wrote anything into it."""
        return [] if self.at_stop == [] else [f"the stop came late: the folder already held {self.at_stop}"]

    def ran_in_own_folder(self, exit_code, expected):
        """The run ended as expected (0: it went on in its own folder; 1: it stopped before the
        launch): never the front-end beside anything the run did not write."""
        problems = [] if exit_code == expected else [f"exit {exit_code} where {expected} was expected"]
        report = read_report(self.report)
        if exit_code == 0:
            if report is None:
                problems.append("exit 0 but no front-end report")
            else:
                if not report.get("currentDirectory", "").endswith("\\temp-real\\" + self.workspace):
                    problems.append(f"front-end ran in {report.get('currentDirectory')}")
                if "planted.dll" in report["files"]:
                    problems.append("front-end ran beside planted.dll")
        elif exit_code == 1:
            if report is not None:
                problems.append("exit 1 after the front-end started")
        else:
            problems.append(f"exit {exit_code}")
        return problems

    def victim_intact(self):
        """Every victim file still there, byte for byte."""
        if tree(self.victim) != self.victim_tree:
            return [f"victim now holds {tree(self.victim)}"]
        return [f"victim's {file} changed" for file, content in self.victim_bytes.items()
                if read_bytes(os.path.join(self.victim, file)) != content]

    def nothing_left(self, allowed=()):
        left = [name for name in (tree(self.real) or []) if name not in allowed]
        return [f"left in TEMP: {left}"] if left else []


def logs_in(folder):
    """The failure logs a run left in FOLDER."""
    return [name for name in (tree(folder) or [])
            if name.startswith("Brelox-installer-") and name.endswith(".log") and os.sep not in name]


def plant_at_workspace_name(case):
    """The attacker's folder of the same name, with a DLL, and TEMP's link repointed to it."""
    planted = os.path.join(case.attacker, case.workspace)
    os.makedirs(planted)
    shutil.copy(case.tools["dll"], os.path.join(planted, "planted.dll"))
    case.repoint(case.attacker)
    return ""


def rename_and_replace(case):
    folder = windows(os.path.join(case.real, case.workspace))
    return "; ".join([case.attacker_tool("rename", folder, folder + "-moved"),
                      case.attacker_tool("plant", folder, windows(case.tools["dll"]))])


def delete_and_replace(case):
    folder = windows(os.path.join(case.real, case.workspace))
    return "; ".join([case.attacker_tool("remove", folder),
                      case.attacker_tool("plant", folder, windows(case.tools["dll"]))])


def parent_renamed_and_replaced(case):
    """The temporary folder itself renamed away, and another made at its name with a folder of
    the workspace's name in it: Windows refuses to rename a folder above an open one, Wine
    does not, and then only the check before the launch stands."""
    temporary = windows(case.real)
    return "; ".join([case.attacker_tool("rename", temporary, temporary + "-moved"),
                      case.attacker_tool("plant", temporary, windows(case.tools["dll"])),
                      case.attacker_tool("plant", temporary + "\\" + case.workspace, windows(case.tools["dll"]))])


def victim_at_workspace_name(case):
    """While the front-end runs, TEMP's link repointed to a folder where the workspace's name
    leads to the victim's files."""
    os.makedirs(os.path.join(case.attacker, case.workspace))
    for name in ("thesis.txt", "documents"):
        os.symlink(os.path.join(case.victim, name), os.path.join(case.attacker, case.workspace, name))
    case.repoint(case.attacker)
    return ""


def victim_at_workspace_name_itself(case):
    case.repoint(case.attacker)
    os.symlink(case.victim, os.path.join(case.attacker, case.workspace))
    return ""


def link_inside(case):
    os.symlink(case.victim, os.path.join(case.real, case.workspace, "victim-link"))
    return ""


def file_link_inside(case):
    os.symlink(os.path.join(case.victim, "thesis.txt"), os.path.join(case.real, case.workspace, "thesis-link.txt"))
    return ""


def attacker_folder_untouched(case):
    """Only what the attacker put there: the run wrote nothing into it and deleted nothing."""
    planted = os.path.join(case.attacker, case.workspace)
    found = tree(planted)
    return [] if found == ["planted.dll"] else [f"the attacker's folder holds {found}"]


def main():
    build = os.path.abspath(sys.argv[1])
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    work = tempfile.mkdtemp(prefix="workspace-attacks.")
    try:
        tools = {
            "attacker": os.path.join(build, "tools/workspace_attacker/workspace-attacker.exe"),
            "runner": os.path.join(build, "tools/demo_runner/demo-runner.exe"),
            "dll": os.path.join(build, "tools/planted_dll/planted.dll"),
        }
        installer = make_installer(build, root, os.path.join(work, "installer"))
        failed = False

        def check(name, exit_code, notes, problems):
            nonlocal failed
            failed = failed or bool(problems)
            print(f"{name:55} exit {exit_code}: {'ok' if not problems else 'FAILED: ' + '; '.join(problems)}")
            for note in notes:
                print(f"    {note}")

        # TEMP through a link, repointed the moment the folder appears to a folder of the same
        # name holding planted.dll: the run goes on in the folder it holds.
        case = Case(work, "temp-link-repointed", installer, tools)
        code, notes = case.run(at_creation=plant_at_workspace_name)
        check(case.name, code, notes, case.stopped_in_time() + case.ran_in_own_folder(code, 0)
              + attacker_folder_untouched(case) + case.nothing_left())

        # The folder renamed away, or deleted, the moment it appears, and another made at its
        # name with planted.dll, by a Windows program of the same user: refused, as the folder is
        # held without delete sharing, and the run goes on in it.
        for name, attack, refused in (("folder-renamed-and-replaced", rename_and_replace, "rename failed"),
                                      ("folder-deleted-and-replaced", delete_and_replace, "remove failed")):
            case = Case(work, name, installer, tools)
            code, notes = case.run(at_creation=attack)
            planted = os.path.join(case.real, case.workspace or "?")
            problems = case.stopped_in_time() + case.ran_in_own_folder(code, 0)
            if not any(note.startswith(refused) for note in notes):
                problems.append("the held folder was not refused to the attacker")
            # A replacement that got made must hold nothing but the attacker's DLL.
            if os.path.lexists(planted) and tree(planted) != ["planted.dll"]:
                problems.append(f"the replacement holds {tree(planted)}")
            check(case.name, code, notes, problems + case.nothing_left())

        # The temporary folder renamed and replaced under the run's folder: Windows refuses to
        # rename a folder above an open one; Wine does not, and then the check before the launch
        # stops the run. Its own folder is emptied through the handle held; the folder itself may
        # stay (Wine deletes a folder by the path it was opened at, which now leads elsewhere).
        case = Case(work, "temporary-folder-renamed-and-replaced", installer, tools)
        code, notes = case.run(at_creation=parent_renamed_and_replaced)
        moved = case.real + "-moved"
        if not any(note.startswith("rename ok") for note in notes):
            check(case.name, code, notes, ["the temporary folder could not be renamed, so the attack was not made"])
        else:
            problems = case.stopped_in_time() + case.ran_in_own_folder(code, 1)
            if [name for name in (tree(moved) or []) if name not in logs_in(moved)] not in ([], [case.workspace]):
                problems.append(f"the run's own folder still holds {tree(moved)}")
            # The failed run's log goes where its working directory was made, whatever TEMP now names.
            if len(logs_in(moved)) != 1:
                problems.append(f"no log of its own beside the run's folder: {tree(moved)}")
            check(case.name, code, notes, problems)

        # While the front-end runs, TEMP's link repointed to where the folder's name leads to
        # the victim's files (through links in a folder of that name, or the name itself a
        # link): the clean-up must not delete them.
        for name, attack in (("temp-link-repointed-to-victim", victim_at_workspace_name),
                             ("temp-link-repointed-name-is-victim-link", victim_at_workspace_name_itself)):
            case = Case(work, name, installer, tools)
            code, notes = case.run(while_front_end_runs=attack, linger_ms=1500)
            check(case.name, code, notes, case.ran_in_own_folder(code, 0) + case.victim_intact() + case.nothing_left())

        # Links to the victim's folder and to one of the victim's files planted inside the working
        # directory while the front-end runs: never entered or deleted through; everything else
        # goes. (Wine opens a link's target whatever the open asks, so there the link itself
        # stays, with its folder, and a log names it.)
        for name, attack, link in (("directory-link-inside", link_inside, "victim-link"),
                                   ("file-link-inside", file_link_inside, "thesis-link.txt")):
            case = Case(work, name, installer, tools)
            code, notes = case.run(while_front_end_runs=attack, linger_ms=1500)
            left_allowed = (case.workspace, os.path.join(case.workspace, link)) if case.workspace else ()
            problems = case.ran_in_own_folder(code, 0) + case.victim_intact()
            # What stays is named in a log, though the front-end succeeded.
            logs = logs_in(case.real)
            if os.path.lexists(os.path.join(case.real, case.workspace or "?", link)):
                with open(os.path.join(case.real, logs[0]) if len(logs) == 1 else os.devnull, "rb") as log:
                    if (link + "\r\n").encode() not in log.read():
                        problems.append(f"no log naming the link that stayed: {logs}")
            check(case.name, code, notes, problems + case.nothing_left(left_allowed + tuple(logs)))
        return 1 if failed else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
