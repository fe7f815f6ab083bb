#!/usr/bin/env python3
"""Checks that a file is a Windows icon (.ico) with at least one 32-bit image, the kind the
shell draws with soft edges at every size. Prints what is wrong on standard error and exits 1.

An image counts as 32-bit when its own data says so: a PNG with 8-bit RGBA pixels, or a
bitmap whose header gives 32 bits per pixel. The directory's bit count is not trusted, since
many tools leave it 0.

usage: check-icon.py FILE.ico"""
import struct
import sys

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def image_bits(image):
    """Bits per pixel of one image of the icon, or None when it is neither a PNG nor a bitmap."""
    if image.startswith(PNG_SIGNATURE):
        if len(image) < 33 or image[12:16] != b"IHDR":
            return None
        depth, colour_type = image[24], image[25]
        channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}.get(colour_type)
        return depth * channels if channels else None
    if len(image) >= 40 and struct.unpack_from("<I", image, 0)[0] == 40:
        return struct.unpack_from("<H", image, 14)[0]
    return None


def problem(data):
    """What keeps the bytes from being an icon with a 32-bit image; None when nothing does."""
    if len(data) < 6:
        return "not an icon file: shorter than an icon header"
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    if reserved != 0 or kind != 1:
        return "not an icon file (.ico): its header is not an icon's"
    if count == 0:
        return "the icon holds no images"
    if len(data) < 6 + 16 * count:
        return "not an icon file: its directory of %d images is cut short" % count
    bits = []
    for index in range(count):
        size, offset = struct.unpack_from("<II", data, 6 + 16 * index + 8)
        if size == 0 or offset + size > len(data):
            return "not an icon file: image %d lies outside the file" % (index + 1)
        found = image_bits(data[offset:offset + size])
        if found is None:
            return "not an icon file: image %d is neither a PNG nor a bitmap" % (index + 1)
        bits.append(found)
    if 32 not in bits:
        return "the icon has no 32-bit image (its images have %s bits per pixel)" % (
            ", ".join(str(b) for b in sorted(set(bits))))
    return None


def main(path):
    try:
        with open(path, "rb") as icon:
            data = icon.read()
    except OSError as error:
        sys.exit("cannot read %s: %s" % (path, error.strerror))
    found = problem(data)
    if found:
        sys.exit("%s: %s" % (path, found))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__.rsplit("\n\n", 1)[1])
    main(sys.argv[1])
