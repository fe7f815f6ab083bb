"""Names as the bootstrapper sees them: its list of front-end files, the way it lowercases a
name before matching it, and the names Windows takes for devices, which it refuses to write."""

import os

FRONT_END_FILES_PATH = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                    "front-end-files.txt")
FRONT_END_EXECUTABLE = "InstallerGUI.exe"

_UPPER_TO_LOWER = str.maketrans("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz")


def lowercased(name):
    """Only A to Z are folded, as the bootstrapper folds them on every C runtime."""
    return name.translate(_UPPER_TO_LOWER)


def read_front_end_files(path=FRONT_END_FILES_PATH):
    """The listed names in file order, as the payload stores them; blank lines are skipped. A
    list as Windows editors save it reads the same: a UTF-8 byte-order mark and CR LF line ends
    are taken off. Every other line is a name: one starting with '#' too (a file may be so named),
    so the list has no comments."""
    with open(path, encoding="utf-8-sig") as listed:
        return [line.rstrip("\r\n") for line in listed if line.strip()]


def is_executable(name):
    """The files that get the x86 branch filter (BCJ2) when packed."""
    return lowercased(name).endswith((".exe", ".dll"))


_DEVICES = {"con", "prn", "aux", "nul", "conin$", "conout$"}
_DEVICE_DIGITS = set("0123456789") | {"\u00b9", "\u00b2", "\u00b3"}


def names_device(component):
    """True for one path component that Windows opens as a device ("NUL", "com1.txt",
    "aux .log", "LPT\u00b9"), whatever folder it is in and whatever its extension."""
    base = lowercased(component.split(".", 1)[0]).rstrip(" ")
    if base in _DEVICES:
        return True
    return len(base) == 4 and base[:3] in ("com", "lpt") and base[3] in _DEVICE_DIGITS


_NOT_ON_WINDOWS = set('<>:"\\|?*') | {chr(c) for c in range(32)}


def storage_problem(name):
    """Why Windows, or the bootstrapper writing it, cannot take NAME (a stored path, '/'
    between its components); None when it can."""
    for component in name.split("/"):
        bad = sorted(set(component) & _NOT_ON_WINDOWS)
        if bad:
            return "character %r not allowed on Windows" % bad[0]
        if component.endswith((" ", ".")) or component.startswith(" "):
            # Windows drops a trailing space or dot; 7zz drops a leading space of a listed name.
            return "a name starting with a space or ending in a space or dot"
        if names_device(component):
            return "a device name on Windows (%s), which the bootstrapper refuses to write" % component
    return None
