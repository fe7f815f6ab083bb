"""The build's checks of the two archives it embeds, so that an archive the bootstrapper
cannot use fails the build, with the name of the variable that chose it, instead of the
installer on a user's machine.

Usage: python3 -m packing.archive_checks payload|splash ARCHIVE VARIABLE"""

import os
import struct
import subprocess
import sys

from . import names, sevenzip

SPLASH_BITMAP = "splash.bmp"
_DIB_HEADER_SIZES = {12, 40, 52, 56, 108, 124}
_BITS_PER_PIXEL = {1, 4, 8, 16, 24, 32}


class Unusable(Exception):
    pass


def bitmap_problem(data):
    """Why LoadImage would not load data as a Windows bitmap file; None when it would."""
    if len(data) < 26 or data[:2] != b"BM":
        return "it does not start as a Windows bitmap file (\"BM\")"
    (offset,) = struct.unpack_from("<I", data, 10)
    (header,) = struct.unpack_from("<I", data, 14)
    if header not in _DIB_HEADER_SIZES or 14 + header > len(data):
        return "its bitmap header is not one Windows knows"
    if header == 12:
        width, height, planes, bits = struct.unpack_from("<HhHH", data, 18)
    else:
        width, height, planes, bits = struct.unpack_from("<iiHH", data, 18)
    if width <= 0 or height == 0 or planes != 1 or bits not in _BITS_PER_PIXEL:
        return "its bitmap header gives no usable size or pixel format"
    if offset >= len(data):
        return "its pixels lie beyond the end of the file"
    return None


def top_level(entries, name):
    """The stored entry that Windows opens as NAME in the archive's root (A-Z ignoring case)."""
    for entry in entries:
        if names.lowercased(entry.path) == names.lowercased(name):
            return entry
    return None


def check(kind, archive):
    if not os.path.isfile(archive):
        raise Unusable("no such file: %s" % archive)
    with open(archive, "rb") as start:
        if start.read(6) != b"7z\xbc\xaf\x27\x1c":
            raise Unusable("%s is not a 7z archive" % archive)
    try:
        entries = sevenzip.list_files(archive)
    except sevenzip.ArchiveError as error:
        raise Unusable("7zz cannot read %s as a 7z archive: %s"
                       % (archive, (str(error).splitlines() or ["no listing"])[-1]))
    if kind == "payload":
        if top_level(entries, names.FRONT_END_EXECUTABLE) is None:
            raise Unusable("%s has no %s at its root: the bootstrapper would have nothing to start"
                           % (archive, names.FRONT_END_EXECUTABLE))
        return
    bitmap = top_level(entries, SPLASH_BITMAP)
    if bitmap is None:
        raise Unusable("%s has no %s at its root: the bootstrapper shows that bitmap" % (archive, SPLASH_BITMAP))
    # -spd: the stored name is a name, not a wildcard. No "--": see sevenzip.extract.
    data = subprocess.run([sevenzip.program(), "x", "-so", "-t7z", "-spd", "-sccUTF-8", os.path.abspath(archive), bitmap.path],
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    why = bitmap_problem(data)
    if why:
        raise Unusable("the %s in %s is not a Windows bitmap: %s" % (bitmap.path, archive, why))


def main(arguments):
    if len(arguments) != 3 or arguments[0] not in ("payload", "splash"):
        sys.exit(__doc__)
    kind, archive, variable = arguments
    try:
        check(kind, archive)
    except Unusable as fault:
        sys.exit("%s: %s" % (variable, fault))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
