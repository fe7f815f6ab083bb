"""One 7-Zip call that packs a solid block, watched while it runs: a progress line every few
seconds that reaches a file or a pipe as well as a terminal, the size limit checked against the
growing archive so that a payload that cannot fit is refused within a poll of passing it, and
7-Zip stopped whenever the packing ends early (a refusal, Ctrl-C, SIGTERM).

SIGINT and SIGTERM end the packing as Interrupted, once; a second signal during the clean-up
is ignored, so the clean-up finishes. Held (held_signals), a signal waits until the clean-up
or the step in hand is done; once the run's own output is in place (put_in_place) a signal
no longer stops the run, which then finishes and says what it wrote: a stop never says
"nothing was written" beside a written output."""

import contextlib
import os
import re
import signal
import subprocess
import sys
import threading
import time

from . import image_limit

# How often the archive's size is looked at, and how often a progress line is printed; the
# variable shortens the second for a test.
POLL_SECONDS = 0.2
DEFAULT_PROGRESS_SECONDS = 5.0
PROGRESS_VARIABLE = "BOOTSTRAPPER_PROGRESS_SECONDS"
# No time-left estimate before this many seconds of a block: 7-Zip's first percents come from
# filling its buffers and say little about the rest.
ESTIMATE_AFTER_SECONDS = 15.0
# How long 7-Zip has to end after being asked to before it is killed.
STOP_SECONDS = 5.0

_PERCENT = re.compile(rb"(\d{1,3})%")


class Interrupted(Exception):
    """SIGINT or SIGTERM arrived; the text is the signal's name."""

    def __init__(self, number):
        super().__init__(signal.Signals(number).name)
        self.number = number


class Oversize(Exception):
    """The growing archive passed the limit; the text says so."""


def progress_seconds(environment=None):
    value = (os.environ if environment is None else environment).get(PROGRESS_VARIABLE, "")
    try:
        seconds = float(value) if value else DEFAULT_PROGRESS_SECONDS
    except ValueError:
        seconds = DEFAULT_PROGRESS_SECONDS
    return seconds if seconds > 0 else DEFAULT_PROGRESS_SECONDS


class _SignalState:
    """Whether a signal is held (HOLDING), the one that came meanwhile (PENDING), and whether the
    output is in place (SETTLED): only the main thread, where Python runs handlers, changes it."""
    holding = False
    pending = None
    settled = False


def _ignore_signals():
    for each in (signal.SIGINT, signal.SIGTERM):
        signal.signal(each, signal.SIG_IGN)


@contextlib.contextmanager
def interruptible():
    """SIGINT and SIGTERM raise Interrupted in the main thread while inside; the handlers that
    were there before come back afterwards."""
    def stop(number, frame):
        if _SignalState.settled:
            return  # the output is in place: the run finishes
        if _SignalState.holding:
            _SignalState.pending = _SignalState.pending or number
            return
        _ignore_signals()
        raise Interrupted(number)

    _SignalState.holding, _SignalState.pending, _SignalState.settled = False, None, False
    previous = {each: signal.signal(each, stop) for each in (signal.SIGINT, signal.SIGTERM)}
    try:
        yield
    finally:
        # Once the output is in place, a signal stays ignored to the end, which is only the exit:
        # else it would end the process with a signal's exit code after "wrote".
        for each, handler in previous.items():
            signal.signal(each, signal.SIG_IGN if _SignalState.settled else handler)
        _SignalState.holding, _SignalState.pending, _SignalState.settled = False, None, False


@contextlib.contextmanager
def held_signals():
    """A signal that comes while inside waits until the end, and is raised then as Interrupted
    unless the output was put in place meanwhile; so a clean-up is never cut off half done."""
    outer = _SignalState.holding
    _SignalState.holding = True
    try:
        yield
    finally:
        _SignalState.holding = outer
        number = _SignalState.pending
        if not outer and number is not None and not _SignalState.settled:
            _SignalState.pending = None
            _ignore_signals()
            raise Interrupted(number)


def put_in_place(partial, output, final=True):
    """Renames the complete PARTIAL over OUTPUT. A signal up to the rename stops the run with
    nothing written; from the rename of the run's FINAL output on it is ignored, and the run
    finishes. A step's own output (make-installer's payload, renamed into its work folder) is
    not FINAL: a signal after its rename still stops the run, and the run's work is removed."""
    with held_signals():
        os.replace(partial, output)
        if final:
            _SignalState.settled = True


def _size(number):
    if number >= 1 << 30:
        return "%.2f GiB" % (number / (1 << 30))
    return "%.1f MiB" % (number / (1 << 20))


def _duration(seconds):
    seconds = int(seconds + 0.5)
    if seconds >= 60:
        return "%d min %02d s" % (seconds // 60, seconds % 60)
    return "%d s" % seconds


def largest_file(folder):
    """The largest file in FOLDER: the archive as 7-Zip writes it, or its new copy while it
    adds a block to an archive that exists (the old one and the new one lie side by side)."""
    largest = 0
    with os.scandir(folder) as entries:
        for entry in entries:
            try:
                largest = max(largest, entry.stat(follow_symlinks=False).st_size)
            except OSError:
                pass  # 7-Zip renamed or removed it between the listing and the look
    return largest


class Watch:
    """What the packing is watched for: who prints, the size limit (a function of the
    archive's size, giving the refusal's text or None) and the progress lines' interval."""

    def __init__(self, program, oversize, interval=None, output=None, estimate_after=ESTIMATE_AFTER_SECONDS):
        self.program = program
        self.oversize = oversize
        self.interval = progress_seconds() if interval is None else interval
        self.output = output or sys.stdout
        self.estimate_after = estimate_after


def _read_percent(stream, latest):
    # 7-Zip rewrites its percentage in place with backspaces; the last number before "%" is
    # how far it is, by bytes read.
    for chunk in iter(lambda: stream.read1(4096) if hasattr(stream, "read1") else stream.read(4096), b""):
        found = _PERCENT.findall(chunk)
        if found:
            latest[0] = min(int(found[-1]), 100)


def _collect(stream, lines):
    lines.extend(stream.read().decode("utf-8", "replace").splitlines())


def run(arguments, folder, work, input_bytes, label, watch):
    """Runs 7-Zip (ARGUMENTS, without its output switches) in FOLDER, writing into WORK, for
    a block of INPUT_BYTES; returns its exit code, having printed what 7-Zip said on error
    when it failed. Raises Oversize as soon as the largest file in WORK passes the limit,
    Interrupted on a signal: 7-Zip has ended either way, and what it said then is not shown."""
    process = subprocess.Popen(arguments + ["-bso0", "-bse2", "-bsp1"], cwd=folder, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    latest = [0]
    said = []
    reader = threading.Thread(target=_read_percent, args=(process.stdout, latest), daemon=True)
    reader.start()
    error_reader = threading.Thread(target=_collect, args=(process.stderr, said), daemon=True)
    error_reader.start()
    started = time.monotonic()
    next_line = started + watch.interval
    last_line = (0.0, 0)  # (seconds, percent) at the last progress line
    try:
        while True:
            try:
                code = process.wait(timeout=POLL_SECONDS)
                break
            except subprocess.TimeoutExpired:
                pass
            written = largest_file(work)
            problem = watch.oversize(written)
            if problem:
                raise Oversize(problem)
            now = time.monotonic()
            if now >= next_line:
                next_line = now + watch.interval
                current = (now - started, latest[0])
                left = time_left(last_line, current, watch.estimate_after)
                last_line = current
                say(_progress_line(watch.program, label, current[1], input_bytes, written, current[0], left),
                    watch.output)
    except BaseException:
        _stop(process)
        raise
    finally:
        reader.join(timeout=STOP_SECONDS)
        error_reader.join(timeout=STOP_SECONDS)
        process.stdout.close()
        process.stderr.close()
    if code != 0:
        for line in said:
            if line.strip():
                print("%s: 7-Zip: %s" % (watch.program, line), file=sys.stderr)
    return code


def time_left(previous, current, estimate_after=ESTIMATE_AFTER_SECONDS):
    """Seconds left at the rate of the last interval, from PREVIOUS to CURRENT ((seconds since
    the block started, percent read) each); None before ESTIMATE_AFTER seconds, at the end, or
    when the last interval read nothing to go by. The rate since the start would promise too
    much: 7-Zip reads its first percents fast, into its buffers."""
    (then, then_percent), (now, percent) = previous, current
    if now < estimate_after or not 0 < percent < 100 or percent <= then_percent or now <= then:
        return None
    return (now - then) * (100 - percent) / (percent - then_percent)


def _progress_line(program, label, percent, input_bytes, written, elapsed, left=None):
    line = "%s: %s: %s of %s read (%d%%), archive %s so far, %s" % (
        program, label, _size(input_bytes * percent // 100), _size(input_bytes), percent, _size(written),
        _duration(elapsed))
    if left is not None:
        line += ", about %s left" % _duration(left)
    return line


def say(line, stream=None):
    """Writes LINE with its line end in one call, then flushes. print() writes the two apart,
    and a signal that stops the run between them leaves a line without its end, which the
    line saying that the run stopped then runs into."""
    stream = stream if stream is not None else sys.stdout
    stream.write(line + "\n")
    stream.flush()


def _stop(process):
    """Ends 7-Zip and waits for it: a 7-Zip left running would go on writing the archive."""
    if process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout=STOP_SECONDS)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def limit_check(other_bytes, limit, describe=None):
    """The Watch's oversize function for a payload still growing beside OTHER_BYTES."""
    def oversize(payload_bytes):
        if image_limit.oversize_problem(payload_bytes, other_bytes, limit, complete=False) is None:
            return None
        if describe is not None:
            return describe(payload_bytes, False)
        return image_limit.oversize_problem(payload_bytes, other_bytes, limit, complete=False)
    return oversize
