"""A copy of the stub with a new resource section: the PE32+ image's headers read, its
resource section replaced, and the size fields, data directories and checksum made right.

The new resource section takes the old one's place in memory and starts on a 4 KiB boundary
of the file: Wine maps an image's sections straight from the file only where they start on a
page, and otherwise copies them into memory, which for an installer carrying tens of megabytes
of archives costs a fifth of a second before the first instruction and as much private memory
as the archives. Sections after it in memory are moved behind it; only the base relocations
(.reloc) may lie there, since nothing in the image refers to where they are but the data
directory."""

import os
import struct

from . import pe, resource_section

PAGE = 4096
_PE32_PLUS = 0x20B
_SUBSYSTEM_WINDOWS_GUI = 2
_DIRECTORY_RESOURCE = 2
_DIRECTORY_SECURITY = 4
_DIRECTORY_BASE_RELOCATION = 5
_SCN_INITIALIZED_DATA = 0x40
_SCN_READ = 0x40000000
_RESOURCE_SECTION = b".rsrc\0\0\0"
_SECTION = struct.Struct("<8sIIIIIIHHI")  # IMAGE_SECTION_HEADER
# Each archive is copied in pieces of this size, so that a payload of a gigabyte is never held
# in memory whole.
COPY_CHUNK = 8 << 20


class BadStub(Exception):
    """The stub is not an image the packer can write into; the text says why."""


def _align(value, alignment):
    return value + (-value % alignment)


class Section:
    def __init__(self, fields):
        (self.name, self.virtual_size, self.virtual_address, self.raw_size, self.raw_offset,
         self.relocations, self.line_numbers, self.relocation_count, self.line_number_count,
         self.characteristics) = fields

    def pack(self):
        return _SECTION.pack(self.name, self.virtual_size, self.virtual_address, self.raw_size, self.raw_offset,
                             self.relocations, self.line_numbers, self.relocation_count,
                             self.line_number_count, self.characteristics)


class Image:
    """The stub's headers: the offsets of the fields the packer changes, and its sections."""

    def __init__(self, data):
        if len(data) < 0x40 or data[:2] != b"MZ":
            raise BadStub("not a Windows executable (no MZ header)")
        (self.header,) = struct.unpack_from("<I", data, 0x3C)
        if self.header + 24 > len(data) or data[self.header:self.header + 4] != b"PE\0\0":
            raise BadStub("not a Windows executable (no PE header)")
        self.section_count, = struct.unpack_from("<H", data, self.header + 6)
        optional_size, = struct.unpack_from("<H", data, self.header + 20)
        self.optional = self.header + 24
        if self.optional + 112 > len(data) or struct.unpack_from("<H", data, self.optional)[0] != _PE32_PLUS:
            raise BadStub("not a 64-bit Windows executable (PE32+)")
        if struct.unpack_from("<H", data, self.optional + 68)[0] != _SUBSYSTEM_WINDOWS_GUI:
            raise BadStub("not a Windows GUI program")
        if pe.is_signed(data):
            raise BadStub("it carries an Authenticode signature: pack an unsigned stub, then sign the installer")
        self.section_alignment, self.file_alignment = struct.unpack_from("<II", data, self.optional + 32)
        # The new resource section starts on a page of the file, which must be a multiple of the
        # file alignment; below a page of section alignment Windows maps a section at its file
        # offset, which the move of the resources and relocations would break.
        if self.section_alignment < PAGE:
            raise BadStub("its section alignment is %d bytes: it must be at least %d" % (self.section_alignment, PAGE))
        if self.file_alignment > PAGE:
            raise BadStub("its file alignment is %d bytes: it must be at most %d" % (self.file_alignment, PAGE))
        self.size_of_headers, = struct.unpack_from("<I", data, self.optional + 60)
        # The bytes Windows reserves to map the image.
        self.size_of_image, = struct.unpack_from("<I", data, self.optional + 56)
        self.directory_count, = struct.unpack_from("<I", data, self.optional + 108)
        self.table = self.optional + optional_size
        if self.directory_count <= _DIRECTORY_BASE_RELOCATION or self.table + 40 * self.section_count > len(data):
            raise BadStub("its PE headers are cut short")
        self.sections = [Section(_SECTION.unpack_from(data, self.table + 40 * index))
                         for index in range(self.section_count)]
        resources = [s for s in self.sections if s.name == _RESOURCE_SECTION]
        if len(resources) != 1:
            raise BadStub("it has no resource section (the stub carries its manifest there)")
        self.resources = resources[0]
        later = [s for s in self.sections if s.virtual_address > self.resources.virtual_address]
        relocations = self.directory(data, _DIRECTORY_BASE_RELOCATION)
        if any(s.virtual_address != relocations[0] for s in later):
            raise BadStub("a section other than the base relocations follows its resource section")
        if any(s.raw_offset + s.raw_size > len(data) for s in self.sections):
            raise BadStub("a section lies beyond the end of the file")

    def directory(self, data, index):
        return struct.unpack_from("<II", data, self.optional + 112 + 8 * index)

    def resource_bytes(self, data):
        """The resource section as the file holds it: what lies past its raw data in memory is
        zeros, and a VirtualSize of gigabytes must not become gigabytes here."""
        section = self.resources
        return data[section.raw_offset:section.raw_offset + min(section.raw_size, section.virtual_size
                                                                 or section.raw_size)]


def sections_end(head):
    """Where the sections of the image whose first bytes are HEAD end in its file (HEAD holds
    its headers); None when HEAD is no PE image's start."""
    if len(head) < 0x40 or head[:2] != b"MZ":
        return None
    (header,) = struct.unpack_from("<I", head, 0x3C)
    if header + 24 > len(head) or head[header:header + 4] != b"PE\0\0":
        return None
    count, = struct.unpack_from("<H", head, header + 6)
    optional_size, = struct.unpack_from("<H", head, header + 20)
    table = header + 24 + optional_size
    if table + 40 * count > len(head):
        return None
    sections = [Section(_SECTION.unpack_from(head, table + 40 * index)) for index in range(count)]
    return max([s.raw_offset + s.raw_size for s in sections] + [table + 40 * count])


def checksum(path, checksum_offset):
    """The image checksum: the file's 16-bit little-endian words summed with end-around carry,
    the checksum field counting as zero, plus the file's length. A run of words is summed at
    once as one little-endian number modulo 0xFFFF, which is the same sum since 2**16 leaves 1
    modulo 0xFFFF."""
    total = 0
    nonzero = False
    length = 0
    with open(path, "rb") as image:
        while True:
            chunk = image.read(COPY_CHUNK)
            if not chunk:
                break
            if length <= checksum_offset < length + len(chunk):
                at = checksum_offset - length
                chunk = chunk[:at] + bytes(4) + chunk[at + 4:]
            length += len(chunk)
            if len(chunk) % 2:
                chunk += b"\0"
            value = int.from_bytes(chunk, "little")
            nonzero = nonzero or value != 0
            total = (total + value % 0xFFFF) % 0xFFFF
    # End-around carry never folds a sum of nonzero words to 0: a multiple of 0xFFFF stays 0xFFFF.
    folded = 0xFFFF if total == 0 and nonzero else total
    return (folded + length) & 0xFFFFFFFF


def _copy(source, output):
    with open(source.path, "rb") as data:
        copied = 0
        while True:
            chunk = data.read(COPY_CHUNK)
            if not chunk:
                break
            output.write(chunk)
            copied += len(chunk)
    if copied != source.size:
        raise OSError("%s changed while it was packed" % source.path)


class AfterImage:
    """Bytes of a file (PATH, SIZE bytes) to write after the image's last section, where the
    loader maps nothing, at an offset that is a multiple of ALIGNMENT. RECORD is the resource
    among those written that says where: its bytes are RECORD_OF(offset), of a size that does
    not depend on the offset."""

    def __init__(self, path, size, record, record_of, alignment):
        self.path = path
        self.size = size
        self.record = record
        self.record_of = record_of
        self.alignment = alignment


def write_with_resources(stub, image, resources, output_path, after_image=None):
    """Writes the stub, with RESOURCES as its whole resource section, to OUTPUT_PATH, and the
    bytes of AFTER_IMAGE behind its sections when given."""
    data = bytearray(stub)
    old = image.resources
    layout = resource_section.lay_out(resources, old.virtual_address)
    later = sorted((s for s in image.sections if s.virtual_address > old.virtual_address),
                   key=lambda s: s.virtual_address)
    before_end = max([s.raw_offset + s.raw_size for s in image.sections if s is not old and s not in later]
                     + [image.size_of_headers])

    new = Section((old.name, layout.size, old.virtual_address, _align(layout.size, image.file_alignment),
                   _align(before_end, PAGE), 0, 0, 0, 0, old.characteristics))
    pieces = []  # (file offset, bytes) of the sections behind the resources
    file_end = new.raw_offset + new.raw_size
    memory_end = _align(new.virtual_address + new.virtual_size, image.section_alignment)
    moved = {}
    for section in later:
        raw = bytes(stub[section.raw_offset:section.raw_offset + section.raw_size])
        shifted = Section((section.name, section.virtual_size, memory_end, section.raw_size, file_end,
                           0, 0, 0, 0, section.characteristics))
        moved[id(section)] = shifted
        pieces.append((file_end, raw))
        file_end += section.raw_size
        memory_end = _align(memory_end + section.virtual_size, image.section_alignment)

    if after_image is not None:
        after_offset = _align(file_end, after_image.alignment)
        after_image.record.data = after_image.record_of(after_offset)

    # The headers that change: sections, sizes, data directories; the checksum comes last.
    for index, section in enumerate(image.sections):
        replacement = new if section is old else moved.get(id(section), section)
        data[image.table + 40 * index:image.table + 40 * (index + 1)] = replacement.pack()
    initialized, = struct.unpack_from("<I", data, image.optional + 8)
    struct.pack_into("<I", data, image.optional + 8, initialized - old.raw_size + new.raw_size)
    struct.pack_into("<I", data, image.optional + 56, memory_end)  # SizeOfImage
    struct.pack_into("<II", data, image.optional + 112 + 8 * _DIRECTORY_RESOURCE, new.virtual_address, layout.size)
    if later:
        relocations = moved[id(later[0])]
        size = image.directory(stub, _DIRECTORY_BASE_RELOCATION)[1]
        struct.pack_into("<II", data, image.optional + 112 + 8 * _DIRECTORY_BASE_RELOCATION,
                         relocations.virtual_address, size)
    # A symbol table (left in a stub not stripped) lay behind the sections and is not copied:
    # the COFF header must not point into what now lies there.
    struct.pack_into("<II", data, image.header + 12, 0, 0)  # PointerToSymbolTable, NumberOfSymbols
    checksum_offset = image.optional + 64
    struct.pack_into("<I", data, checksum_offset, 0)

    with open(output_path, "wb") as output:
        output.write(data[:before_end])
        output.write(bytes(new.raw_offset - before_end))
        output.write(layout.directory)
        written = len(layout.directory)
        for offset, resource in layout.placements:
            output.write(bytes(offset - written))
            if resource.data is not None:
                output.write(resource.data)
            else:
                _copy(resource, output)
            written = offset + resource.size
        output.write(bytes(new.raw_size - written))
        for _, raw in pieces:
            output.write(raw)
        if after_image is not None:
            output.write(bytes(after_offset - file_end))
            _copy(after_image, output)
    with open(output_path, "r+b") as output:
        output.seek(checksum_offset)
        output.write(struct.pack("<I", checksum(output_path, checksum_offset)))
    return os.path.getsize(output_path)


def size_of_image(path):
    """The SizeOfImage of the PE image at PATH: the bytes Windows reserves to map it."""
    with open(path, "rb") as image:
        start = image.read(PAGE)
    (header,) = struct.unpack_from("<I", start, 0x3C)
    return struct.unpack_from("<I", start, header + 24 + 56)[0]
