"""Points a PE32+ image's delay-import data directory at its one delay-load descriptor, as
Microsoft's linker does and GNU ld does not:
    set-delay-import-directory.py IMAGE.exe DESCRIPTOR_VA (hex, as nm prints it)"""

import struct
import sys

DIRECTORY_DELAY_IMPORT = 13
DESCRIPTOR_BYTES = 32  # IMAGE_DELAYLOAD_DESCRIPTOR

path, address = sys.argv[1], int(sys.argv[2], 16)
with open(path, "r+b") as image:
    data = bytearray(image.read())
    optional = struct.unpack_from("<I", data, 0x3C)[0] + 24
    image_base = struct.unpack_from("<Q", data, optional + 24)[0]
    struct.pack_into("<II", data, optional + 112 + 8 * DIRECTORY_DELAY_IMPORT, address - image_base,
                     DESCRIPTOR_BYTES)
    image.seek(0)
    image.write(data)
