#!/usr/bin/env python3
"""Draws the bootstrapper's icon, a package with an arrow going into it, as a .ico file.

Every size is drawn from the same shapes, not scaled from a larger image, so the small sizes
stay sharp. The images are 32-bit with straight alpha, each PNG-compressed: every system the
bootstrapper supports (Windows 7 on) reads PNG frames at any size, and uncompressed frames
would make the icon ten times larger than the code of the whole executable.
"""
import math
import struct
import sys
import zlib

SIZES = (256, 128, 96, 80, 72, 64, 48, 40, 32, 24, 16)

TILE_TOP = (28, 52, 112)
TILE_BOTTOM = (42, 157, 143)
BOX_BODY = (242, 245, 248)
BOX_LID = (200, 212, 226)
ARROW = (235, 190, 80)

ARROW_OUTLINE = [(0.43, 0.12), (0.57, 0.12), (0.57, 0.36), (0.71, 0.36),
                 (0.50, 0.62), (0.29, 0.36), (0.43, 0.36)]


def rounded_box(px, py, cx, cy, hx, hy, r):
    qx = abs(px - cx) - hx + r
    qy = abs(py - cy) - hy + r
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - r


def polygon(px, py, points):
    # Distance to the nearest edge, negative inside (even-odd crossing test).
    d = float("inf")
    inside = False
    j = len(points) - 1
    for i in range(len(points)):
        ax, ay = points[i]
        bx, by = points[j]
        ex, ey = bx - ax, by - ay
        wx, wy = px - ax, py - ay
        t = max(0.0, min(1.0, (wx * ex + wy * ey) / (ex * ex + ey * ey)))
        d = min(d, math.hypot(wx - ex * t, wy - ey * t))
        if (ay > py) != (by > py) and px < ax + (py - ay) * ex / ey:
            inside = not inside
        j = i
    return -d if inside else d


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def render(size):
    """Rows top-down of (r, g, b, a) tuples, straight alpha, 0..255."""
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            px, py = (x + 0.5) / size, (y + 0.5) / size

            def cover(distance):
                return max(0.0, min(1.0, 0.5 - distance * size))

            # Premultiplied colour and alpha, painted back to front.
            colour, alpha = (0.0, 0.0, 0.0), 0.0

            def over(c, a):
                nonlocal colour, alpha
                colour = tuple(ch * a + old * (1 - a) for ch, old in zip(c, colour))
                alpha = a + alpha * (1 - a)

            tile_colour = mix(TILE_TOP, TILE_BOTTOM, py)
            over(tile_colour, cover(rounded_box(px, py, 0.5, 0.5, 0.46, 0.46, 0.16)))
            over(BOX_BODY, cover(rounded_box(px, py, 0.5, 0.68, 0.28, 0.17, 0.04)))
            lid = max(rounded_box(px, py, 0.5, 0.68, 0.28, 0.17, 0.04), py - 0.59)
            over(BOX_LID, cover(lid))
            arrow = polygon(px, py, ARROW_OUTLINE)
            # A ring of the tile's colour keeps the arrow apart from the box at every size.
            over(tile_colour, cover(arrow - max(0.03, 1.2 / size)))
            over(ARROW, cover(arrow))

            if alpha > 0:
                r, g, b = (int(round(ch / alpha)) for ch in colour)
            else:
                r = g = b = 0
            row.append((min(r, 255), min(g, 255), min(b, 255), int(round(alpha * 255))))
        rows.append(row)
    return rows


def png(rows):
    size = len(rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = bytearray()
    for row in rows:
        raw.append(0)  # filter: none
        for r, g, b, a in row:
            raw += bytes((r, g, b, a))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8 bits, RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def main(path):
    images = [png(render(size)) for size in SIZES]
    directory = struct.pack("<HHH", 0, 1, len(SIZES))
    offset = 6 + 16 * len(SIZES)
    for size, image in zip(SIZES, images):
        # A width or height of 256 is written as 0.
        directory += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    with open(path, "wb") as out:
        out.write(directory + b"".join(images))


if __name__ == "__main__":
    main(sys.argv[1])
