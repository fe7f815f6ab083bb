#!/usr/bin/env python3
"""Draws the default splash bitmap: a 24-bit BMP of the project's own making, at 96 DPI or, given
a DPI, the same picture drawn anew at that scale as the splash's variant for it.

Usage: make-splash-bitmap.py OUT.bmp [DPI]"""
import math
import struct
import sys

WIDTH, HEIGHT = 670, 356


def pixel(x, y):
    # A deep blue-to-teal gradient with soft diagonal waves and a light band for a title; x and y
    # are in 96-DPI pixels, fractional at a higher scale.
    t = x / (WIDTH - 1)
    u = y / (HEIGHT - 1)
    wave = 0.5 + 0.5 * math.sin((x + 2 * y) / 38.0) * math.cos((x - y) / 61.0)
    r = int(28 + 40 * t + 30 * wave * u)
    g = int(52 + 90 * t + 40 * wave)
    b = int(110 + 80 * (1 - u) + 30 * wave)
    if 140 <= y < 216:
        band = 1 - abs(y - 178) / 38.0
        r, g, b = (int(c + (245 - c) * 0.55 * band) for c in (r, g, b))
    if 300 <= y < 304 and 60 <= x < WIDTH - 60:
        r, g, b = 235, 190, 80
    return min(r, 255), min(g, 255), min(b, 255)


def scaled(length, dpi):
    """The splash's rounding: the nearest pixel, halves up (splash/SplashLayout.h)."""
    return (length * dpi + 48) // 96


def main(path, dpi=96):
    width, height = scaled(WIDTH, dpi), scaled(HEIGHT, dpi)
    scale = dpi / 96
    row_size = (width * 3 + 3) // 4 * 4
    image = bytearray()
    for y in range(height - 1, -1, -1):  # bottom-up rows
        row = bytearray()
        for x in range(width):
            r, g, b = pixel((x + 0.5) / scale - 0.5, (y + 0.5) / scale - 0.5)
            row += bytes((b, g, r))
        row += b"\0" * (row_size - len(row))
        image += row
    header = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(image), 0, 0, 14 + 40)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(image), 2835, 2835, 0, 0)
    with open(path, "wb") as out:
        out.write(header + info + image)


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) == 3 else 96)
