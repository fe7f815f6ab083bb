#!/usr/bin/env python3
"""Draws the default splash bitmap: a 24-bit BMP of the project's own making."""
import math
import struct
import sys

WIDTH, HEIGHT = 670, 356


def pixel(x, y):
    # A deep blue-to-teal gradient with soft diagonal waves and a light band for a title.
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


def main(path):
    row_size = (WIDTH * 3 + 3) // 4 * 4
    image = bytearray()
    for y in range(HEIGHT - 1, -1, -1):  # bottom-up rows
        row = bytearray()
        for x in range(WIDTH):
            r, g, b = pixel(x, y)
            row += bytes((b, g, r))
        row += b"\0" * (row_size - len(row))
        image += row
    header = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(image), 0, 0, 14 + 40)
    info = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 24, 0, len(image), 2835, 2835, 0, 0)
    with open(path, "wb") as out:
        out.write(header + info + image)


if __name__ == "__main__":
    main(sys.argv[1])
