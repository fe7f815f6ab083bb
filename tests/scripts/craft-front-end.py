"""Writes a crafted 64-bit InstallerGUI.exe for the packer's robustness tests: headers and one
resource section, nothing to run (the packer reads it, Windows never gets it).
    craft-front-end.py shared-subtables OUT.exe   a resource tree whose every entry names the
                                                  same subtable: 2000 types x 2000 names of one
                                                  40 KB resource, in 88 KB
    craft-front-end.py huge-virtual-size OUT.exe  an asInvoker manifest in a resource section
                                                  whose VirtualSize is 4 GiB less 64 KiB"""

import struct
import sys

FILE_ALIGNMENT = 0x200
SECTION_RVA = 0x1000
MANIFEST = (b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
            b'<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">'
            b'<trustInfo xmlns="urn:schemas-microsoft-com:asm.v3"><security><requestedPrivileges>'
            b'<requestedExecutionLevel level="asInvoker" uiAccess="false"/>'
            b'</requestedPrivileges></security></trustInfo></assembly>')


def table(entries):
    """An IMAGE_RESOURCE_DIRECTORY of numbered ENTRIES ((id, target) pairs)."""
    return struct.pack("<IIHHHH", 0, 0, 0, 0, 0, len(entries)) + b"".join(
        struct.pack("<II", identifier, target) for identifier, target in entries)


def shared_subtables():
    count = 2000
    size = 16 + 8 * count
    root, types, names = 0, size, 2 * size
    data_entry = 3 * size
    data = data_entry + 16
    tree = (table([(kind + 1, types | 0x80000000) for kind in range(count)])
            + table([(name + 1, names | 0x80000000) for name in range(count)])
            + table([(1033, data_entry)]) + bytes(8 * (count - 1))
            + struct.pack("<IIII", SECTION_RVA + data, 40000, 0, 0))
    assert len(tree) == data and root == 0
    return tree + bytes(40000), None


def huge_virtual_size():
    # RT_MANIFEST (24) / 1 / 1033, then the data entry and the manifest.
    tree = (table([(24, 24 | 0x80000000)]) + table([(1, 48 | 0x80000000)]) + table([(1033, 72)]))
    tree += struct.pack("<IIII", SECTION_RVA + 88, len(MANIFEST), 0, 0) + MANIFEST
    return tree, 0xFFFF0000


def image(section, virtual_size):
    raw_size = len(section) + (-len(section) % FILE_ALIGNMENT)
    virtual_size = virtual_size or raw_size
    header = bytearray(FILE_ALIGNMENT)
    header[0:2] = b"MZ"
    struct.pack_into("<I", header, 0x3C, 0x40)
    header[0x40:0x44] = b"PE\0\0"
    # COFF header: AMD64, one section, a PE32+ optional header of 240 bytes, an executable.
    struct.pack_into("<HHIIIHH", header, 0x44, 0x8664, 1, 0, 0, 0, 240, 0x22)
    optional = 0x58
    struct.pack_into("<H", header, optional, 0x20B)
    struct.pack_into("<Q", header, optional + 24, 0x140000000)  # ImageBase
    struct.pack_into("<II", header, optional + 32, 0x1000, FILE_ALIGNMENT)
    struct.pack_into("<I", header, optional + 56, SECTION_RVA + virtual_size + (-virtual_size % 0x1000))
    struct.pack_into("<I", header, optional + 60, FILE_ALIGNMENT)  # SizeOfHeaders
    struct.pack_into("<H", header, optional + 68, 2)  # a GUI program
    struct.pack_into("<I", header, optional + 108, 16)
    struct.pack_into("<II", header, optional + 112 + 8 * 2, SECTION_RVA, len(section))
    struct.pack_into("<8sIIIIIIHHI", header, optional + 240, b".rsrc", virtual_size, SECTION_RVA, raw_size,
                     FILE_ALIGNMENT, 0, 0, 0, 0, 0x40000040)
    return bytes(header) + section + bytes(raw_size - len(section))


kind, out = sys.argv[1:3]
with open(out, "wb") as written:
    written.write(image(*{"shared-subtables": shared_subtables, "huge-virtual-size": huge_virtual_size}[kind]()))
