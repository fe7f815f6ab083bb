"""The paths a user gives the packing commands: a Windows path typed on a POSIX system, the
one-line text of an error on one of them, and whether an output would land on an input."""

import os
import re

_WINDOWS_STYLE = re.compile(r"^([A-Za-z]:|\\\\)|\\")


def windows_style_problem(path, system_separator=os.sep):
    """On a POSIX system a path such as C:\\out\\setup.exe would become one file of that
    literal name in the current folder; None when PATH reads as this system's."""
    if system_separator != "/" or path is None or not _WINDOWS_STYLE.search(path):
        return None
    return ("%s is a Windows path, and this system writes paths with '/': give it as this system names it"
            " (a drive mounted under Linux, e.g. /mnt/c/out/setup.exe for C:\\out\\setup.exe)" % path)


def describe_error(error):
    """An OSError on a user's path as one line: what went wrong and where."""
    where = error.filename if error.filename is not None else ""
    if error.filename2 is not None:
        where = "%s -> %s" % (where, error.filename2)
    reason = error.strerror or str(error)
    return "%s: %s" % (where, reason) if where else reason


def same_file(first, second):
    """True when the two paths name one file: the same path after links are followed, or the
    same file reached by another name (a hard link)."""
    if os.path.realpath(first) == os.path.realpath(second):
        return True
    try:
        return os.path.samefile(first, second)
    except OSError:
        return False


def inside(path, folder):
    """True when PATH lies inside FOLDER, links followed."""
    path = os.path.realpath(path)
    folder = os.path.realpath(folder)
    return path != folder and (path + os.sep).startswith(folder.rstrip(os.sep) + os.sep)
