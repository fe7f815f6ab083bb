"""A PE image's resource section (.rsrc), read and written one documented structure at a time:
IMAGE_RESOURCE_DIRECTORY with its entries, IMAGE_RESOURCE_DIR_STRING_U for named entries and
IMAGE_RESOURCE_DATA_ENTRY for each resource's bytes.

The tree has three levels, type, name and language, as the resource functions expect. Named
entries come before numbered ones at every level, names in ordinal order of their UTF-16 units
and numbers ascending: the loader's lookups are binary searches over that order."""

import struct

RT_ICON = 3
RT_RCDATA = 10
RT_GROUP_ICON = 14
RT_VERSION = 16
RT_MANIFEST = 24
ENGLISH_UNITED_STATES = 1033

_DIRECTORY = struct.Struct("<IIHHHH")  # Characteristics, TimeDateStamp, versions, named, numbered
_ENTRY = struct.Struct("<II")  # name offset or id, data entry or subdirectory offset
_DATA_ENTRY = struct.Struct("<IIII")  # data RVA, size, code page, reserved
_NAME_FLAG = 0x80000000
_SUBDIRECTORY_FLAG = 0x80000000
# Each resource's bytes start on an 8-byte boundary, as the resource compilers place them.
DATA_ALIGNMENT = 8


class Resource:
    """One resource: type and name each a number or a string, a language, and its bytes, given
    either as bytes or as the path and size of a file that holds them (an archive of a
    gigabyte is never read into memory)."""

    def __init__(self, kind, name, language, data=None, path=None, size=None, code_page=0):
        self.kind = kind
        self.name = name
        self.language = language
        self.data = data
        self.path = path
        self.size = len(data) if data is not None else size
        self.code_page = code_page

    def key(self):
        return (self.kind, self.name, self.language)


def _align(value, alignment):
    return value + (-value % alignment)


def _sort_key(identifier):
    # Named entries first, by their UTF-16 units; then numbered ones, ascending.
    if isinstance(identifier, str):
        return (0, identifier.encode("utf-16-le"), 0)
    return (1, b"", identifier)


def _tree(resources):
    tree = {}
    for resource in resources:
        tree.setdefault(resource.kind, {}).setdefault(resource.name, {})[resource.language] = resource
    return tree


class SectionLayout:
    """Where everything of a resource section goes: the directory's bytes (tables, names and
    data entries) and, after it, each resource's data at its offset from the section's start."""

    def __init__(self, directory, placements, size):
        self.directory = directory
        self.placements = placements  # (offset in the section, Resource), ascending
        self.size = size


def _directory_table(entries):
    named = sum(1 for identifier, _ in entries if isinstance(identifier, str))
    return _DIRECTORY.pack(0, 0, 0, 0, named, len(entries) - named)


def lay_out(resources, section_rva):
    """The layout of a resource section holding RESOURCES that is loaded at SECTION_RVA: all
    directory tables first (the root, every type's, every name's), then the names, then the
    data entries, then the data."""
    tree = _tree(resources)
    types = sorted(tree.items(), key=lambda item: _sort_key(item[0]))

    # Sizes first, so that every offset is known before anything is packed.
    def table_size(count):
        return _DIRECTORY.size + _ENTRY.size * count

    offset = table_size(len(types))
    type_tables = {}
    name_tables = {}
    for kind, names in types:
        type_tables[kind] = offset
        offset += table_size(len(names))
    for kind, names in types:
        for name, languages in sorted(names.items(), key=lambda item: _sort_key(item[0])):
            name_tables[(kind, name)] = offset
            offset += table_size(len(languages))
    strings = {}
    for identifier in [kind for kind, _ in types] + [name for _, names in types for name in names]:
        if isinstance(identifier, str) and identifier not in strings:
            strings[identifier] = offset
            offset += 2 + len(identifier.encode("utf-16-le"))
    offset = _align(offset, 4)
    ordered = [tree[kind][name][language]
               for kind, names in types
               for name in sorted(names, key=_sort_key)
               for language in sorted(tree[kind][name])]
    data_entries = {}
    for resource in ordered:
        data_entries[resource.key()] = offset
        offset += _DATA_ENTRY.size
    placements = []
    for resource in ordered:
        offset = _align(offset, DATA_ALIGNMENT)
        placements.append((offset, resource))
        offset += resource.size

    def entry(identifier, target, subdirectory):
        first = strings[identifier] | _NAME_FLAG if isinstance(identifier, str) else identifier
        return _ENTRY.pack(first, target | (_SUBDIRECTORY_FLAG if subdirectory else 0))

    directory = bytearray(_directory_table(types))
    for kind, _ in types:
        directory += entry(kind, type_tables[kind], True)
    for kind, names in types:
        sorted_names = sorted(names, key=_sort_key)
        directory += _directory_table([(name, None) for name in sorted_names])
        for name in sorted_names:
            directory += entry(name, name_tables[(kind, name)], True)
    for kind, names in types:
        for name in sorted(names, key=_sort_key):
            languages = sorted(tree[kind][name])
            directory += _directory_table([(language, None) for language in languages])
            for language in languages:
                directory += entry(language, data_entries[(kind, name, language)], False)
    for identifier in strings:
        units = identifier.encode("utf-16-le")
        directory += struct.pack("<H", len(units) // 2) + units
    directory += bytes(-len(directory) % 4)
    for start, resource in placements:
        directory += _DATA_ENTRY.pack(section_rva + start, resource.size, resource.code_page, 0)
    return SectionLayout(bytes(directory), placements, offset)


class MalformedSection(Exception):
    pass


# How much of a resource tree is read: entries in all, and bytes of names and resource data
# copied (by default the section's own length: names and resources that do not overlap never
# copy more).
MAX_ENTRIES = 65536


def read_resources(section, section_rva, max_entries=MAX_ENTRIES, max_bytes=None):
    """The resources of a loaded resource section's bytes, as Resource objects holding their
    bytes. Raises MalformedSection when the tree points outside the section, reaches a table
    twice (a crafted tree would otherwise name the same subtables without end), or passes the
    bounds on entries and bytes copied. Each name is read once, however many entries share it,
    and counts against the bytes copied: a crafted tree of names overlapping each other would
    otherwise copy far more than its section holds."""
    if max_bytes is None:
        max_bytes = len(section)
    tables_seen = set()
    entries = [0]
    names_read = {}  # offset -> the name there
    copied = [0]

    def copy(size):
        copied[0] += size
        if copied[0] > max_bytes:
            raise MalformedSection("its resources' names and data come to more than the %d bytes of the section"
                                   % max_bytes)

    def table(offset, depth):
        if depth > 2 or offset + _DIRECTORY.size > len(section):
            raise MalformedSection("a resource directory lies outside the section")
        if offset in tables_seen:
            raise MalformedSection("a resource directory is reached twice")
        tables_seen.add(offset)
        named, numbered = _DIRECTORY.unpack_from(section, offset)[4:]
        entries[0] += named + numbered
        if entries[0] > max_entries:
            raise MalformedSection("more than %d resource directory entries" % max_entries)
        for index in range(named + numbered):
            at = offset + _DIRECTORY.size + index * _ENTRY.size
            if at + _ENTRY.size > len(section):
                raise MalformedSection("a resource directory entry lies outside the section")
            first, target = _ENTRY.unpack_from(section, at)
            yield identifier(first), target

    def identifier(first):
        if not first & _NAME_FLAG:
            return first
        at = first & ~_NAME_FLAG
        if at + 2 > len(section):
            raise MalformedSection("a resource name lies outside the section")
        if at not in names_read:
            (length,) = struct.unpack_from("<H", section, at)
            if at + 2 + 2 * length > len(section):
                raise MalformedSection("a resource name lies outside the section")
            copy(2 + 2 * length)
            names_read[at] = section[at + 2:at + 2 + 2 * length].decode("utf-16-le", "surrogatepass")
        return names_read[at]

    resources = []
    for kind, names in table(0, 0):
        for name, languages in table(names & ~_SUBDIRECTORY_FLAG, 1):
            for language, entry in table(languages & ~_SUBDIRECTORY_FLAG, 2):
                if entry & _SUBDIRECTORY_FLAG or entry + _DATA_ENTRY.size > len(section):
                    raise MalformedSection("a resource's data entry lies outside the section")
                rva, size, code_page, _ = _DATA_ENTRY.unpack_from(section, entry)
                start = rva - section_rva
                if start < 0 or start + size > len(section):
                    raise MalformedSection("a resource's data lies outside the section")
                copy(size)
                resources.append(Resource(kind, name, language, bytes(section[start:start + size]),
                                          code_page=code_page))
    return resources
