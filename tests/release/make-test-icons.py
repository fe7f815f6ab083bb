#!/usr/bin/env python3
"""Icons for the release-build test, written into a folder:

  good.ico        two 32-bit images: 48 x 48 as a PNG and 16 x 16 as a bitmap with its mask
  24-bit.ico      one 32 x 32 PNG without alpha: an icon, but no 32-bit image
  truncated.ico   good.ico cut inside its second image

usage: make-test-icons.py FOLDER"""
import os
import struct
import sys
import zlib


def png(size, colour_type, channels):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = bytearray()
    for y in range(size):
        raw.append(0)
        for x in range(size):
            raw += bytes((x * 5 % 256, y * 5 % 256, 200, 255)[:channels])
    header = struct.pack(">IIBBBBB", size, size, 8, colour_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw)))
            + chunk(b"IEND", b""))


def bitmap(size):
    # BITMAPINFOHEADER with twice the height (colour image, then the AND mask), 32 bits, BI_RGB.
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytes((30, 120, 220, 255)) * (size * size)
    mask = bytes((size + 31) // 32 * 4 * size)
    return header + pixels + mask


def icon(images):
    """images: (width, bit count, bytes) in order."""
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for width, bits, data in images:
        directory += struct.pack("<BBBBHHII", width % 256, width % 256, 0, 0, 1, bits, len(data), offset)
        offset += len(data)
    return directory + b"".join(data for _, _, data in images)


def main(folder):
    os.makedirs(folder, exist_ok=True)
    good = icon([(48, 32, png(48, 6, 4)), (16, 32, bitmap(16))])
    files = {
        "good.ico": good,
        "24-bit.ico": icon([(32, 24, png(32, 2, 3))]),
        "truncated.ico": good[:-100],
    }
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
