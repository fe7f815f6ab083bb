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
_FILE_DLL = 0x2000  # IMAGE_FILE_DLL
_MACHINE_AMD64 = 0x8664
_MACHINE_I386 = 0x14C
_MACHINE_NAMES = {0xAA64: "ARM64", 0x1C4: "ARM", 0x200: "Itanium", _MACHINE_I386: "x86"}
_ELEVATING_LEVELS = ("requireAdministrator", "highestAvailable")
_AS_INVOKER = "give it a manifest with requestedExecutionLevel asInvoker"
_FIX_LEVEL = _AS_INVOKER + ", and let it start an elevated helper of its own where it needs administrator rights"


class NotAnExecutable(Exception):
    """The bytes are no Windows executable; the text says what is missing."""


class FrontEndImage:
    """What Windows reads before it starts the program: its machine, whether it is a DLL, where
    its headers and sections end, its bitness, its process manifest and its data directories."""

    def __init__(self, data):
        if len(data) < 0x40 or data[:2] != b"MZ":
            raise NotAnExecutable("no MZ header")
        (header,) = struct.unpack_from("<I", data, 0x3C)
        if header + 24 > len(data) or data[header:header + 4] != b"PE\0\0":
            raise NotAnExecutable("no PE header")
        self.machine, section_count, optional_size, characteristics = struct.unpack_from("<HH12xHH", data, header + 4)
        self.is_dll = bool(characteristics & _FILE_DLL)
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
        self.image_base = struct.unpack_from("<Q" if self.is_64_bit else "<I", data, optional + (24 if self.is_64_bit
                                                                                                else 28))[0]
        (self.size_of_headers,) = struct.unpack_from("<I", data, optional + 60)
        self.sections = [_SECTION.unpack_from(data, table + _SECTION.size * index) for index in range(section_count)]
        # What the loader maps from the file: the headers, and each section's raw data.
        self.needed_bytes = max([self.size_of_headers] + [offset + size for _, _, _, size, offset, *_ in self.sections
                                                          if size])
        (count,) = struct.unpack_from("<I", data, optional + count_offset)
        self._directories = [struct.unpack_from("<II", data, optional + directories + 8 * index)
                             for index in range(min(count, (optional_size - directories) // 8, 16))]
        self.manifest = None
        rva, size = self.directory(_DIRECTORY_RESOURCE)
        if rva == 0 or size == 0 or self.needed_bytes > len(data):
            return
        self.manifest = _process_manifest(data, self.sections, rva)

    def directory(self, index):
        """The data directory's (RVA, size); (0, 0) when the image has none."""
        return self._directories[index] if index < len(self._directories) else (0, 0)

    def file_offset(self, rva):
        """Where the byte at RVA lies in the file, or None when no raw data holds it."""
        if rva < self.size_of_headers:
            return rva
        for _, virtual_size, virtual_address, raw_size, raw_offset, *_ in self.sections:
            if virtual_address <= rva < virtual_address + min(raw_size, virtual_size or raw_size):
                return raw_offset + rva - virtual_address
        return None


def _process_manifest(data, sections, directory_rva):
    """The bytes of manifest resource 1 (any language), or None."""
    for _, virtual_size, virtual_address, raw_size, raw_offset, *_ in sections:
        if virtual_address <= directory_rva < virtual_address + max(virtual_size, raw_size):
            # Only what the file holds: what lies past it in memory is zeros, and a VirtualSize
            # of gigabytes must not become gigabytes here.
            loaded = data[raw_offset:raw_offset + min(raw_size, virtual_size or raw_size)]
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


def _level_of(manifest, what):
    """The manifest's requested level (None when it names none), or the refusal's text when it is
    not well-formed XML."""
    try:
        return requested_level(manifest), None
    except ValueError as problem:
        return None, "%s is not well-formed XML (%s): Windows refuses to start it; %s" % (what, problem, _FIX_LEVEL)


def launch_problem(data, name, external_manifest=None):
    """One line naming why Windows would refuse to start the front-end NAME (its bytes DATA)
    from the bootstrapper, with the fix; None when it starts. EXTERNAL_MANIFEST is the bytes of
    NAME.manifest beside it, when the front-end carries one."""
    try:
        image = FrontEndImage(data)
    except NotAnExecutable as problem:
        return "%s is not a Windows executable (%s): put the front-end's program there" % (name, problem)
    if image.is_dll:
        return ("%s is a DLL, not a program (its headers mark it IMAGE_FILE_DLL): Windows will not start it;"
                " put the front-end's program there" % name)
    if image.needed_bytes > len(data):
        return ("%s is cut short: its headers and sections take %d bytes, and the file holds %d: Windows will not"
                " start it; put the whole program there" % (name, image.needed_bytes, len(data)))
    if image.machine not in (_MACHINE_AMD64, _MACHINE_I386):
        return ("%s is a program for %s (machine 0x%04X): the installer starts it on x64 Windows, which runs only"
                " x64 and x86 programs from it; build it for x64"
                % (name, _MACHINE_NAMES.get(image.machine, "another processor"), image.machine))
    level = None
    if image.manifest is not None:
        level, problem = _level_of(image.manifest, "%s's manifest" % name)
        if problem:
            return problem
    if external_manifest is not None:
        # Windows reads the manifest beside a program that carries none of its own, and, on a
        # machine set to prefer it, even beside one that does: any level it asks for counts.
        beside = "%s's manifest beside it, %s," % (name, external_manifest_name(name))
        external_level, problem = _level_of(external_manifest, beside)
        if problem:
            return problem
        if external_level in _ELEVATING_LEVELS:
            return ("%s asks for %s: Windows reads that manifest and refuses to start %s from the installer, which"
                    " runs asInvoker, for every user who did not start the installer elevated; remove it, or make it"
                    " ask for asInvoker" % (beside, external_level, name))
        if image.manifest is None:
            level = external_level
    if level in _ELEVATING_LEVELS:
        return ("%s asks for %s in its manifest: Windows refuses to start it from the installer, which runs"
                " asInvoker, for every user who did not start the installer elevated; %s" % (name, level, _FIX_LEVEL))
    if level is None and not image.is_64_bit:
        return ("%s is a 32-bit program with no requestedExecutionLevel in a manifest: Windows' installer"
                " detection takes it for a setup program that needs elevation and refuses to start it from the"
                " installer; %s, or build it as a 64-bit program" % (name, _AS_INVOKER))
    return None


def external_manifest_name(name):
    """The name of the manifest Windows reads beside the program NAME."""
    return name + ".manifest"


def file_launch_problem(path, name, external_manifest_path=None):
    with open(path, "rb") as image:
        data = image.read()
    external = None
    if external_manifest_path is not None:
        with open(external_manifest_path, "rb") as manifest:
            external = manifest.read()
    return launch_problem(data, name, external)
