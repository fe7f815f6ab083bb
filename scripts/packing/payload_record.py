"""The record that raw-data resource 1 holds when the payload archive lies after the image's
last section rather than in the image: where the archive is in the installer's file.

    offset  size  field
    0       8     magic, "BRXPAYLD"
    8       4     format version, little-endian (1)
    12      4     zero
    16      8     the archive's offset in the file, little-endian
    24      8     the archive's size in bytes, little-endian

The loader maps no byte past the last section, so an archive there does not count against the
image's size; Authenticode hashes those bytes and a signature goes after them, so the record
stays right when the installer is signed. The bootstrapper reads the archive only through a
handle proven to be its image's own file (extraction/PayloadRecord.h holds its side)."""

import struct

MAGIC = b"BRXPAYLD"
VERSION = 1
_RECORD = struct.Struct("<8sIIQQ")
SIZE = _RECORD.size
# The archive starts on a page of the file, so that a view of it starts where a page does.
ALIGNMENT = 4096


def pack(offset, size):
    return _RECORD.pack(MAGIC, VERSION, 0, offset, size)


def unpack(data):
    """(offset, size) of a record's bytes; None when DATA is no record of this version."""
    if len(data) != SIZE:
        return None
    magic, version, zero, offset, size = _RECORD.unpack(data)
    if magic != MAGIC or version != VERSION or zero != 0:
        return None
    return offset, size


def is_record(data):
    return data[:len(MAGIC)] == MAGIC
