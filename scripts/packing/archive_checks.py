"""The build's checks of the two archives it embeds, so that an archive the bootstrapper
cannot use fails the build, with the name of the variable that chose it, instead of the
installer on a user's machine. A splash bitmap that would show badly (a window larger than
a small screen, a sliver) is only warned about.

Usage: python3 -m packing.archive_checks payload|splash ARCHIVE VARIABLE"""

import os
import struct
import subprocess
import sys

from . import image_limit, names, sevenzip

SPLASH_BITMAP = "splash.bmp"
# The bitmaps the splash draws at a higher scale instead of stretching splash.bmp (made for
# 96 DPI), by the DPI each is made for.
SPLASH_VARIANTS = {120: "splash-120.bmp", 144: "splash-144.bmp", 192: "splash-192.bmp"}
BASE_DPI = 96
_DIB_HEADER_SIZES = {12, 40, 52, 56, 108, 124}
_BITS_PER_PIXEL = {1, 4, 8, 16, 24, 32}


class Unusable(Exception):
    pass


# The splash window is the bitmap plus a 1-pixel border on each side, and under the bitmap the
# marquee bar and a white band: 2 pixels wider and 64 higher (splash/SplashLayout.h).
SPLASH_FRAME_WIDTH, SPLASH_FRAME_HEIGHT = 2, 64
# The smallest screen an installer should expect, and the smallest bitmap that shows as more
# than a sliver.
SMALLEST_SCREEN = (1024, 768)
SMALLEST_BITMAP = (16, 16)


def bitmap_size(data):
    """(width, height) of a bitmap file that bitmap_problem accepts; height is positive for
    a top-down bitmap too."""
    (header,) = struct.unpack_from("<I", data, 14)
    width, height = struct.unpack_from("<HH" if header == 12 else "<ii", data, 18)
    return width, abs(height)


def variant_fits(variant_size, base_size, dpi):
    """Whether each side of a variant lies within one pixel of the base's side scaled by
    dpi / 96 exactly (splash/SplashVariants.h)."""
    return all(abs(v * BASE_DPI - b * dpi) <= BASE_DPI for v, b in zip(variant_size, base_size))


def variant_size_problem(name, variant_size, base_size, dpi):
    """Why a bitmap of variant_size cannot be the variant for dpi; None when it can."""
    if variant_fits(variant_size, base_size, dpi):
        return None
    return ("%s is %dx%d, not the %dx%d %s scaled to %d DPI (%sx%s, give or take a pixel)"
            % (name, variant_size[0], variant_size[1], base_size[0], base_size[1], SPLASH_BITMAP, dpi,
               _scaled_text(base_size[0], dpi), _scaled_text(base_size[1], dpi)))


def variant_dpi(variant_size, base_size):
    """The DPI whose variant a bitmap of variant_size is; None when it fits none."""
    for dpi in SPLASH_VARIANTS:
        if variant_fits(variant_size, base_size, dpi):
            return dpi
    return None


def _scaled_text(length, dpi):
    exact = length * dpi / BASE_DPI
    return "%d" % exact if exact == int(exact) else "%.2f" % exact


def bitmap_warnings(data):
    """What would make a usable splash bitmap look wrong, one text each."""
    width, height = bitmap_size(data)
    warnings = []
    window = (width + SPLASH_FRAME_WIDTH, height + SPLASH_FRAME_HEIGHT)
    if window[0] > SMALLEST_SCREEN[0] or window[1] > SMALLEST_SCREEN[1]:
        warnings.append("the %dx%d bitmap makes a %dx%d splash window, larger than a %dx%d screen: its border and"
                        " bar would lie off such a screen. Use a bitmap of at most %dx%d"
                        % (width, height, window[0], window[1], SMALLEST_SCREEN[0], SMALLEST_SCREEN[1],
                           SMALLEST_SCREEN[0] - SPLASH_FRAME_WIDTH, SMALLEST_SCREEN[1] - SPLASH_FRAME_HEIGHT))
    if width < SMALLEST_BITMAP[0] or height < SMALLEST_BITMAP[1]:
        warnings.append("the %dx%d bitmap is smaller than %dx%d: the splash would be a sliver"
                        % (width, height, SMALLEST_BITMAP[0], SMALLEST_BITMAP[1]))
    return warnings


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
    return pixels_problem(data, offset, header, width, height, bits)


_UNCOMPRESSED = (0, 3)  # BI_RGB, BI_BITFIELDS


def pixels_problem(data, offset, header, width, height, bits):
    """Why the file holds fewer pixels than its header promises (LoadImage then fails); None when
    they are all there, or when they are compressed and their size is not told by the header."""
    if header != 12 and struct.unpack_from("<I", data, 30)[0] not in _UNCOMPRESSED:
        return None
    needed = (width * bits + 31) // 32 * 4 * abs(height)
    if offset + needed > len(data):
        return ("its header promises %dx%d pixels, %d bytes from offset %d, and the file holds %d bytes"
                % (width, abs(height), needed, offset, len(data)))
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
        try:
            oversize = image_limit.oversize_problem(os.path.getsize(archive))
        except image_limit.LimitSettingError as error:
            raise Unusable(str(error))
        if oversize:
            raise Unusable("%s: %s" % (archive, oversize))
        if top_level(entries, names.FRONT_END_EXECUTABLE) is None:
            raise Unusable("%s has no %s at its root: the bootstrapper would have nothing to start"
                           % (archive, names.FRONT_END_EXECUTABLE))
        return []
    bitmap = top_level(entries, SPLASH_BITMAP)
    if bitmap is None:
        raise Unusable("%s has no %s at its root: the bootstrapper shows that bitmap" % (archive, SPLASH_BITMAP))
    allowed = {names.lowercased(name) for name in [SPLASH_BITMAP, *SPLASH_VARIANTS.values()]}
    others = [entry.path for entry in entries if names.lowercased(entry.path) not in allowed]
    if others:
        raise Unusable("%s holds %s besides the splash bitmaps: the bootstrapper writes splash entries beside %s,"
                       " where a DLL among them would be loaded by the front-end; only %s may be in it"
                       % (archive, ", ".join(others), names.FRONT_END_EXECUTABLE,
                          ", ".join([SPLASH_BITMAP, *SPLASH_VARIANTS.values()])))
    data = _stored_bitmap(archive, bitmap)
    base_size = bitmap_size(data)
    for dpi, name in SPLASH_VARIANTS.items():
        variant = top_level(entries, name)
        if variant is None:
            continue
        problem = variant_size_problem("the %s in %s" % (variant.path, archive), bitmap_size(_stored_bitmap(archive, variant)),
                                       base_size, dpi)
        if problem:
            raise Unusable(problem)
    return ["the %s in %s: %s" % (bitmap.path, archive, warning) for warning in bitmap_warnings(data)]


def _stored_bitmap(archive, entry):
    """The bytes of a bitmap stored in the archive; Unusable when they are no bitmap."""
    # -spd: the stored name is a name, not a wildcard. No "--": see sevenzip.extract.
    data = subprocess.run([sevenzip.program(), "x", "-so", "-t7z", "-spd", "-sccUTF-8", os.path.abspath(archive), entry.path],
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    why = bitmap_problem(data)
    if why:
        raise Unusable("the %s in %s is not a Windows bitmap: %s" % (entry.path, archive, why))
    return data


def main(arguments):
    if len(arguments) != 3 or arguments[0] not in ("payload", "splash"):
        sys.exit(__doc__)
    kind, archive, variable = arguments
    try:
        warnings = check(kind, archive)
    except Unusable as fault:
        sys.exit("%s: %s" % (variable, fault))
    for warning in warnings:
        print("%s: warning: %s" % (variable, warning), file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
