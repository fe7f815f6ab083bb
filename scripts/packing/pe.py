"""What the PE headers of a Windows executable say about its Authenticode signature."""

import struct

_SECURITY_DIRECTORY = 4  # IMAGE_DIRECTORY_ENTRY_SECURITY
# Where the data directories start in the optional header, and where their count lies.
_DIRECTORIES = {0x10B: (96, 92), 0x20B: (112, 108)}  # PE32, PE32+


def is_signed(data):
    """True when the image carries an Authenticode signature: a non-empty security data
    directory, which holds the file offset and size of the signature blob. A file that is no PE
    image carries none."""
    if len(data) < 0x40 or data[:2] != b"MZ":
        return False
    (header,) = struct.unpack_from("<I", data, 0x3C)
    if header + 24 > len(data) or data[header:header + 4] != b"PE\0\0":
        return False
    optional = header + 24
    (optional_size,) = struct.unpack_from("<H", data, header + 20)
    if optional + 2 > len(data):
        return False
    (magic,) = struct.unpack_from("<H", data, optional)
    if magic not in _DIRECTORIES:
        return False
    directories, count_offset = _DIRECTORIES[magic]
    entry = directories + 8 * _SECURITY_DIRECTORY
    if entry + 8 > optional_size or optional + entry + 8 > len(data):
        return False
    (count,) = struct.unpack_from("<I", data, optional + count_offset)
    if count <= _SECURITY_DIRECTORY:
        return False
    offset, size = struct.unpack_from("<II", data, optional + entry)
    return offset != 0 and size != 0
