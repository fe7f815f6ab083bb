#!/usr/bin/env python3
"""Converts an uncompressed 24- or 32-bit BMP (such as the screenshot tools write) to PNG."""
import struct
import sys
import zlib


def read_bmp(path):
    with open(path, "rb") as source:
        data = source.read()
    if data[:2] != b"BM":
        raise SystemExit(f"{path}: not a BMP file")
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height, _planes, bits, compression = struct.unpack_from("<iiHHI", data, 18)
    if bits not in (24, 32) or compression not in (0, 3):
        raise SystemExit(f"{path}: only uncompressed 24- and 32-bit BMP files are read")
    top_down = height < 0
    height = abs(height)
    step = bits // 8
    row_size = (width * step + 3) // 4 * 4
    rows = []
    for y in range(height):
        stored = y if top_down else height - 1 - y
        start = offset + stored * row_size
        row = bytearray(width * 3)
        for x in range(width):
            b, g, r = data[start + x * step:start + x * step + 3]
            row[x * 3:x * 3 + 3] = bytes((r, g, b))
        rows.append(bytes(row))
    return width, height, rows


def filtered(rows):
    # Per row, the filter (none, Sub or Up) with the smallest sum of residuals: screenshots
    # are mostly flat areas and gradients, which Sub and Up turn into runs of small numbers.
    previous = bytes(len(rows[0])) if rows else b""
    out = bytearray()
    for row in rows:
        sub = bytes((row[i] - (row[i - 3] if i >= 3 else 0)) & 0xFF for i in range(len(row)))
        up = bytes((row[i] - previous[i]) & 0xFF for i in range(len(row)))
        candidates = [(0, row), (1, sub), (2, up)]
        kind, chosen = min(candidates, key=lambda c: sum(v if v < 128 else 256 - v for v in c[1]))
        out.append(kind)
        out += chosen
        previous = row
    return bytes(out)


def chunk(kind, payload):
    body = kind + payload
    return struct.pack(">I", len(payload)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main(source, target):
    width, height, rows = read_bmp(source)
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
    png += chunk(b"IDAT", zlib.compress(filtered(rows), 9)) + chunk(b"IEND", b"")
    with open(target, "wb") as out:
        out.write(png)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        raise SystemExit("usage: bmp-to-png.py IN.bmp OUT.png")
    main(sys.argv[1], sys.argv[2])
