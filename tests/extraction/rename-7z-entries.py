#!/usr/bin/env python3
"""Gives entries of a 7z archive names that 7zz would never store itself.

    rename-7z-entries.py ARCHIVE OLD=NEW [OLD=NEW ...]

The archive must have been made with an uncompressed header (7zz -mhc=off). The entry names
are read with `7zz l -slt`; their stored block (property kNames) is found in the header, the
named entries are renamed, and the header's size and both CRCs are written anew. Names may
change length and may become empty.
"""

import binascii
import struct
import subprocess
import sys

SIGNATURE = b"7z\xbc\xaf\x27\x1c"
NAMES_PROPERTY = 0x11


def encode_number(value):
    """The 7z variable-length number: leading one bits of the first byte count the extra bytes."""
    for extra in range(9):
        if extra == 8 or value < (1 << (7 * (extra + 1))):
            break
    if extra == 8:
        return b"\xff" + struct.pack("<Q", value)
    high = value >> (8 * extra)
    first = (0xFF00 >> extra) & 0xFF | high
    return bytes([first]) + value.to_bytes(8, "little")[:extra]


def stored_names(archive):
    listing = subprocess.run(["7zz", "l", "-slt", "-sccUTF-8", archive], check=True,
                             capture_output=True, env={"LC_ALL": "C.UTF-8", "PATH": "/usr/bin:/bin"})
    text = listing.stdout.decode("utf-8")
    _, _, entries = text.partition("\n----------\n")
    names = []
    for line in entries.splitlines():
        if line.startswith("Path = "):
            names.append(line[len("Path = "):])
    return names


def names_block(names):
    return b"".join(name.encode("utf-16-le") + b"\0\0" for name in names)


def main():
    archive = sys.argv[1]
    renames = dict(argument.split("=", 1) for argument in sys.argv[2:])
    names = stored_names(archive)
    missing = set(renames) - set(names)
    if missing:
        sys.exit(f"{archive}: no entries named {sorted(missing)} in {names}")

    data = bytearray(open(archive, "rb").read())
    if data[:6] != SIGNATURE:
        sys.exit(f"{archive}: not a 7z archive")
    offset, size, _ = struct.unpack_from("<QQI", data, 12)
    header_start = 32 + offset
    header = bytes(data[header_start:header_start + size])
    if header[:1] != b"\x01":
        sys.exit(f"{archive}: the header is encoded; make the archive with -mhc=off")

    old_block = names_block(names)
    old_property = bytes([NAMES_PROPERTY]) + encode_number(len(old_block) + 1) + b"\0" + old_block
    if header.count(old_property) != 1:
        sys.exit(f"{archive}: the names block was not found exactly once")
    new_block = names_block([renames.get(name, name) for name in names])
    new_property = bytes([NAMES_PROPERTY]) + encode_number(len(new_block) + 1) + b"\0" + new_block
    header = header.replace(old_property, new_property)

    data[header_start:] = header
    struct.pack_into("<QQI", data, 12, offset, len(header), binascii.crc32(header))
    struct.pack_into("<I", data, 8, binascii.crc32(bytes(data[12:32])))
    open(archive, "wb").write(data)


if __name__ == "__main__":
    main()
