"""Whether Windows will start InstallerGUI.exe when the bootstrapper asks it to.

The bootstrapper runs asInvoker and starts the front-end with CreateProcessW, which never
elevates: a program that asks for elevation fails to start with ERROR_ELEVATION_REQUIRED for
every user who did not start the installer elevated. A program asks for it through the
requestedExecutionLevel of its manifest (resource type RT_MANIFEST, id 1) or, when it is a
32-bit program whose manifest names no level, through Windows' installer detection, which
takes any program with "install" or "setup" in its name for a setup program needing
elevation. Detection does not apply to 64-bit programs, so one without a manifest starts.
A manifest that is not well-formed XML stops the start too (the side-by-side configuration
is incorrect)."""

import struct
import xml.etree.ElementTree as ElementTree

from . import resource_section

_PE32 = 0x10B
_PE32_PLUS = 0x20B
# Where the data directories start in each optional header, and where their count lies.
_DIRECTORIES = {_PE32: (96, 92), _PE32_PLUS: (112, 108)}
_DIRECTORY_RESOURCE = 2
_SECTION = struct.Struct("<8sIIIIIIHHI")  # IMAGE_SECTION_HEADER
_RT_MANIFEST = 24
_PROCESS_MANIFEST_ID = 1  # CREATEPROCESS_MANIFEST_RESOURCE_ID
_ELEVATING_LEVELS = ("requireAdministrator", "highestAvailable")
_AS_INVOKER = "give it a manifest with requestedExecutionLevel asInvoker"
_FIX_LEVEL = _AS_INVOKER + ", and let it start an elevated helper of its own where it needs administrator rights"


class NotAnExecutable(Exception):
    """The bytes are no Windows executable; the text says what is missing."""


class FrontEndImage:
    """What Windows reads before it starts the program: its bitness and its process manifest."""

    def __init__(self, data):
        if len(data) < 0x40 or data[:2] != b"MZ":
            raise NotAnExecutable("no MZ header")
        (header,) = struct.unpack_from("<I", data, 0x3C)
        if header + 24 > len(data) or data[header:header + 4] != b"PE\0\0":
            raise NotAnExecutable("no PE header")
        section_count, optional_size = struct.unpack_from("<H12xH", data, header + 6)
        optional = header + 24
        if optional + 2 > len(data):
            raise NotAnExecutable("its PE headers are cut short")
        (magic,) = struct.unpack_from("<H", data, optional)
        if magic not in _DIRECTORIES:
            raise NotAnExecutable("an optional header of neither PE32 nor PE32+")
        self.is_64_bit = magic == _PE32_PLUS
        directories, count_offset = _DIRECTORIES[magic]
        table = optional + optional_size
        if optional + directories > len(data) or table + _SECTION.size * section_count > len(data):
            raise NotAnExecutable("its PE headers are cut short")
        sections = [_SECTION.unpack_from(data, table + _SECTION.size * index) for index in range(section_count)]
        self.manifest = None
        (count,) = struct.unpack_from("<I", data, optional + count_offset)
        entry = directories + 8 * _DIRECTORY_RESOURCE
        if count <= _DIRECTORY_RESOURCE or entry + 8 > optional_size:
            return
        rva, size = struct.unpack_from("<II", data, optional + entry)
        if rva == 0 or size == 0:
            return
        self.manifest = _process_manifest(data, sections, rva)


def _process_manifest(data, sections, directory_rva):
    """The bytes of manifest resource 1 (any language), or None."""
    for _, virtual_size, virtual_address, raw_size, raw_offset, *_ in sections:
        if virtual_address <= directory_rva < virtual_address + max(virtual_size, raw_size):
            raw = data[raw_offset:raw_offset + raw_size]
            loaded = raw + bytes(max(0, virtual_size - len(raw)))
            start = directory_rva - virtual_address
            try:
                resources = resource_section.read_resources(loaded[start:], directory_rva)
            except resource_section.MalformedSection as problem:
                raise NotAnExecutable("its resource section is malformed: %s" % problem)
            for resource in resources:
                if resource.kind == _RT_MANIFEST and resource.name == _PROCESS_MANIFEST_ID:
                    return resource.data
            return None
    raise NotAnExecutable("its resource directory lies in no section")


def requested_level(manifest):
    """The requestedExecutionLevel's level, or None when the manifest names none. Raises
    ValueError when the manifest is not well-formed XML."""
    try:
        root = ElementTree.fromstring(manifest)
    except ElementTree.ParseError as problem:
        raise ValueError(str(problem))
    for element in root.iter():
        if element.tag.rsplit("}", 1)[-1] == "requestedExecutionLevel":
            return element.get("level")
    return None


def launch_problem(data, name):
    """One line naming why Windows would refuse to start the front-end NAME (its bytes DATA)
    from the bootstrapper, with the fix; None when it starts."""
    try:
        image = FrontEndImage(data)
    except NotAnExecutable as problem:
        return "%s is not a Windows executable (%s): put the front-end's program there" % (name, problem)
    level = None
    if image.manifest is not None:
        try:
            level = requested_level(image.manifest)
        except ValueError as problem:
            return ("%s's manifest is not well-formed XML (%s): Windows refuses to start it; %s"
                    % (name, problem, _FIX_LEVEL))
    if level in _ELEVATING_LEVELS:
        return ("%s asks for %s in its manifest: Windows refuses to start it from the installer, which runs"
                " asInvoker, for every user who did not start the installer elevated; %s" % (name, level, _FIX_LEVEL))
    if level is None and not image.is_64_bit:
        return ("%s is a 32-bit program with no requestedExecutionLevel in a manifest: Windows' installer"
                " detection takes it for a setup program that needs elevation and refuses to start it from the"
                " installer; %s, or build it as a 64-bit program" % (name, _AS_INVOKER))
    return None


def file_launch_problem(path, name):
    with open(path, "rb") as image:
        return launch_problem(image.read(), name)
