"""Writes a 24-bit BMP of the given size, in one colour, bottom-up or (--top-down) with a
negative height as several image tools write it: splash bitmaps for the build's checks.

Usage: python3 make-test-bitmap.py WIDTH HEIGHT OUT.bmp [--top-down]"""

import struct
import sys


def bitmap(width, height, top_down):
    row_size = (width * 3 + 3) // 4 * 4
    pixels = (b"\x80\x40\x20" * width + b"\0" * (row_size - width * 3)) * height
    header = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(pixels), 0, 0, 14 + 40)
    info = struct.pack("<IiiHHIIiiII", 40, width, -height if top_down else height, 1, 24, 0, len(pixels),
                       2835, 2835, 0, 0)
    return header + info + pixels


if __name__ == "__main__":
    if len(sys.argv) not in (4, 5) or sys.argv[4:] not in ([], ["--top-down"]):
        sys.exit(__doc__)
    with open(sys.argv[3], "wb") as out:
        out.write(bitmap(int(sys.argv[1]), int(sys.argv[2]), sys.argv[4:] == ["--top-down"]))
