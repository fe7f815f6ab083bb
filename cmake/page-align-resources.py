#!/usr/bin/env python3
"""Moves an executable's resource section to a 4 KiB boundary of the file, in place.

The linker aligns sections in the file to 512 bytes. Wine maps an image's sections straight
from the file only where they start on a page; otherwise it copies them into memory, which for
a bootstrapper carrying tens of megabytes of archives in its resources costs a fifth of a
second before the first instruction and as much private memory as the archives. Zero bytes are
inserted before the resource section's data and the file offsets of it and of every later
section move by as much; nothing in memory changes.

usage: page-align-resources.py EXECUTABLE"""
import struct
import sys

PAGE = 4096


def main(path):
    data = bytearray(open(path, "rb").read())
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        sys.exit("%s: not a PE image" % path)
    sections = struct.unpack_from("<H", data, pe + 6)[0]
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    table = pe + 24 + optional_size
    entries = [table + 40 * index for index in range(sections)]
    resources = [entry for entry in entries if data[entry:entry + 8].rstrip(b"\0") == b".rsrc"]
    if not resources:
        return
    start = struct.unpack_from("<I", data, resources[0] + 20)[0]
    pad = -start % PAGE
    if pad == 0:
        return
    for entry in entries:
        offset = struct.unpack_from("<I", data, entry + 20)[0]
        if offset >= start:
            struct.pack_into("<I", data, entry + 20, offset + pad)
    symbols = struct.unpack_from("<I", data, pe + 12)[0]
    if symbols >= start:
        struct.pack_into("<I", data, pe + 12, symbols + pad)
    data[start:start] = bytes(pad)
    open(path, "wb").write(data)


if __name__ == "__main__":
    main(sys.argv[1])
