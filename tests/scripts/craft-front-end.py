"""Writes a crafted 64-bit InstallerGUI.exe for the packer's robustness tests: headers and one
resource section, nothing to run (the packer reads it, Windows never gets it).
    craft-front-end.py shared-subtables OUT.exe   a resource tree whose every entry names the
                                                  same subtable: 2000 types x 2000 names of one
                                                  40 KB resource, in 88 KB
    craft-front-end.py huge-virtual-size OUT.exe  an asInvoker manifest in a resource section
                                                  whose VirtualSize is 4 GiB less 64 KiB
    craft-front-end.py shared-name OUT.exe        30,000 language entries that share one name of
                                                  65,535 characters, in 371 KB
    craft-front-end.py overlapping-names OUT.exe  30,000 language entries, each named at its own
                                                  offset of one run of names 65,535 characters
                                                  long that overlap, in 431 KB
    craft-front-end.py shared-data OUT.exe        8 resources whose data entries are one, of
                                                  40 KB: 320 KB of data in a 40 KB section"""

import struct
import sys

FILE_ALIGNMENT = 0x200
SECTION_RVA = 0x1000
MANIFEST = (b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
            b'<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">'
            b'<trustInfo xmlns="urn:schemas-microsoft-com:asm.v3"><security><requestedPrivileges>'
            b'<requestedExecutionLevel level="asInvoker" uiAccess="false"/>'
            b'</requestedPrivileges></security></trustInfo></assembly>')


NAMED = 0x80000000
SUBTABLE = 0x80000000
LONGEST_NAME = 0xFFFF


def table(entries, named=0):
    """An IMAGE_RESOURCE_DIRECTORY of ENTRIES ((id, target) pairs), the first NAMED of them named
    (their id a name's offset with the top bit set)."""
    return struct.pack("<IIHHHH", 0, 0, 0, 0, named, len(entries) - named) + b"".join(
        struct.pack("<II", identifier, target) for identifier, target in entries)


def named_languages(count, name_offsets, names):
    """RT_RCDATA / 1 / COUNT languages named at the offsets NAME_OFFSETS(start of the names)
    gives, every one an empty resource; NAMES is the names' bytes, after the tables."""
    languages = 48
    data_entry = languages + 16 + 8 * count
    start = data_entry + 16
    tree = (table([(10, 24 | SUBTABLE)]) + table([(1, languages | SUBTABLE)])
            + table([(NAMED | offset, data_entry) for offset in name_offsets(start)], named=count)
            + struct.pack("<IIII", SECTION_RVA, 0, 0, 0))
    assert len(tree) == start
    return tree + names, None


def shared_name():
    count = 30000
    return named_languages(count, lambda start: [start] * count,
                           struct.pack("<H", LONGEST_NAME) + "a".encode("utf-16-le") * LONGEST_NAME)


def overlapping_names():
    # A run of 0xFFFF units: at every even offset of it a name's length is 65,535.
    count = 30000
    return named_languages(count, lambda start: [start + 2 * index for index in range(count)],
                           b"\xff" * (2 + 2 * LONGEST_NAME + 2 * count))


def shared_data():
    count, size = 8, 40000
    types = 16 + 8 * count
    data_entry = types + 2 * count * 24
    tree = table([(kind + 1, (types + 24 * kind) | SUBTABLE) for kind in range(count)])
    tree += b"".join(table([(1, (types + 24 * (count + kind)) | SUBTABLE)]) for kind in range(count))
    tree += b"".join(table([(1033, data_entry)]) for _ in range(count))
    tree += struct.pack("<IIII", SECTION_RVA + data_entry + 16, size, 0, 0)
    return tree + bytes(size), None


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
    written.write(image(*{"shared-subtables": shared_subtables, "huge-virtual-size": huge_virtual_size,
                          "shared-name": shared_name, "overlapping-names": overlapping_names,
                          "shared-data": shared_data}[kind]()))
