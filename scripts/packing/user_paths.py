"""The paths a user gives the packing commands: a Windows path typed on a POSIX system, the
one-line text of an error on one of them, and whether an output would land on an input or one
input folder lies in another."""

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


def folds_case(folder):
    """True when the file system holding FOLDER takes two names that differ only in letter case
    for one (vfat, a Windows drive under /mnt, macOS): a name of the folder, or the folder's own,
    is found again with its letters' case swapped, though no entry is so named."""
    try:
        candidates = [(folder, name) for name in sorted(os.listdir(folder))]
    except OSError:
        candidates = []
    candidates.append((os.path.dirname(folder), os.path.basename(folder)))
    for parent, name in candidates:
        other = name.swapcase()
        if other != name:
            try:
                return os.path.lexists(os.path.join(parent, other)) and other not in os.listdir(parent)
            except OSError:
                return False
    return False


def _same_folder(first, second):
    """True when the two folders are one: the same by the file system's identity, or, where it
    folds case (and where, as some FUSE file systems do, it gives each spelling its own inode
    number), named alike but for letter case below the same folder."""
    try:
        if os.path.samestat(os.stat(first), os.stat(second)):
            return True
    except OSError:
        return False
    name, other = os.path.basename(first), os.path.basename(second)
    parent = os.path.dirname(first)
    if not name or parent == first or name.casefold() != other.casefold():
        return False
    return (name == other or folds_case(parent)) and _same_folder(parent, os.path.dirname(second))


def same_file(first, second):
    """True when the two paths name one file: the same path after links are followed, the same
    file reached by another name (a hard link), or, on a file system that folds case, a name that
    differs only in letter case."""
    if os.path.realpath(first) == os.path.realpath(second):
        return True
    try:
        if os.path.samefile(first, second):
            return True
    except OSError:
        return False
    first, second = os.path.realpath(first), os.path.realpath(second)
    name, other = os.path.basename(first), os.path.basename(second)
    return (name.casefold() == other.casefold() and folds_case(os.path.dirname(first))
            and _same_folder(os.path.dirname(first), os.path.dirname(second)))


def inside(path, folder):
    """True when PATH lies inside FOLDER, links followed: a folder above it is FOLDER itself,
    judged by the file system rather than by the names' letters, since on one that folds case
    /data/Out and /data/out are one folder."""
    folder = os.path.realpath(folder)
    if not os.path.isdir(folder):
        return False
    current = os.path.dirname(os.path.realpath(path))
    while True:
        if _same_folder(current, folder):
            return True
        parent = os.path.dirname(current)
        if parent == current:
            return False
        current = parent


def within(folder, other):
    """True when the folder FOLDER is the folder OTHER or lies inside it, judged as inside judges."""
    return _same_folder(os.path.realpath(folder), os.path.realpath(other)) or inside(folder, other)
