"""The DLLs the front-end needs before it can start, read from its import tables, against the
files the bootstrapper extracts before it starts InstallerGUI.exe.

Windows maps every DLL named in a program's import table (IMAGE_DIRECTORY_ENTRY_IMPORT), and
every DLL those import, before the program's first instruction; one it cannot find stops the
start with STATUS_DLL_NOT_FOUND (0xC0000135), before the front-end can say anything. The
loader looks in the program's own folder, where the bootstrapper has extracted exactly the
files of its list, and in the system directory. So a DLL imported at start must be on the
list of front-end files, or be one of Windows' own (windows-dlls.txt beside this file: the
DLLs every supported Windows ships, and the API sets). A DLL in the delay-load table
(IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT) is loaded when the program first calls into it, which
may be after the product is installed: that is only worth a warning.

The front-end's DLLs are followed from InstallerGUI.exe and from every listed DLL in the
front-end folder, through the DLLs they import that the folder holds, each one once."""

import os
import struct

from . import front_end_image, names

_DIRECTORY_IMPORT = 1
_DIRECTORY_DELAY_IMPORT = 13
_IMPORT_DESCRIPTOR = struct.Struct("<IIIII")  # IMAGE_IMPORT_DESCRIPTOR: ..., Name, FirstThunk
_DELAY_DESCRIPTOR = struct.Struct("<IIIIIIII")  # IMAGE_DELAYLOAD_DESCRIPTOR: Attributes, DllNameRVA, ...
_DELAY_RVA_BASED = 1  # Attributes.RvaBased; without it the old format holds virtual addresses

WINDOWS_DLLS_PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "windows-dlls.txt")


class Limits:
    """How far the tables are followed: DLLs named in one table, characters in one name, DLLs
    in one chain from InstallerGUI.exe, and DLLs read in all. A front-end beyond them is
    refused rather than read without end; the defaults are far above what a program imports."""

    def __init__(self, table_entries=4096, name_bytes=260, chain=64, modules=4096):
        self.table_entries = table_entries
        self.name_bytes = name_bytes
        self.chain = chain
        self.modules = modules


class Unreadable(Exception):
    """An import table that cannot be read, or one past the limits; the text says which."""


def _name_at(data, image, rva, limits):
    offset = image.file_offset(rva)
    if offset is None:
        raise Unreadable("a DLL name lies outside the file")
    end = data.find(b"\0", offset, offset + limits.name_bytes + 1)
    if end < 0:
        raise Unreadable("a DLL name is longer than %d characters" % limits.name_bytes)
    return data[offset:end].decode("latin-1")


def _table(data, image, index, entry, limits, sized=False):
    """The descriptors of data directory INDEX, each ENTRY's unpacked fields, up to the all-zero
    one, or (SIZED) to the directory's size where that comes first."""
    rva, size = image.directory(index)
    if rva == 0:
        return []
    offset = image.file_offset(rva)
    rows = []
    while not (sized and size and len(rows) * entry.size >= size):
        if offset is None or offset + entry.size > len(data):
            raise Unreadable("its table of imported DLLs runs outside the file")
        row = entry.unpack_from(data, offset)
        if not any(row):
            return rows
        if len(rows) == limits.table_entries:
            raise Unreadable("its table of imported DLLs names more than %d DLLs" % limits.table_entries)
        rows.append(row)
        offset += entry.size
    return rows


def imported_dlls(data, limits=None):
    """(DLLs imported at start, DLLs delay-loaded) of the image DATA, as named in its tables.
    Raises front_end_image.NotAnExecutable for no image or one cut short, Unreadable for a table
    past reading."""
    limits = limits or Limits()
    image = front_end_image.FrontEndImage(data)
    if image.needed_bytes > len(data):
        raise front_end_image.NotAnExecutable("cut short: its headers and sections take %d bytes, and the file holds %d"
                                              % (image.needed_bytes, len(data)))
    at_start = [_name_at(data, image, row[3], limits)
                for row in _table(data, image, _DIRECTORY_IMPORT, _IMPORT_DESCRIPTOR, limits) if row[3]]
    delayed = []
    # The delay-load table is bounded by its directory's size too: a linker may leave out the
    # all-zero descriptor after its last one.
    for row in _table(data, image, _DIRECTORY_DELAY_IMPORT, _DELAY_DESCRIPTOR, limits, sized=True):
        attributes, name = row[:2]
        if name and not attributes & _DELAY_RVA_BASED:
            name -= image.image_base
        if name > 0:
            delayed.append(_name_at(data, image, name, limits))
    return at_start, delayed


def read_windows_dlls(path=WINDOWS_DLLS_PATH):
    """(names, prefixes) of Windows' own DLLs, lowercased."""
    exact, prefixes = set(), []
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            if line.endswith("*"):
                prefixes.append(line[:-1])
            else:
                exact.add(line)
    return exact, tuple(prefixes)


def is_windows_dll(name, windows_dlls):
    exact, prefixes = windows_dlls
    key = names.lowercased(name)
    if "." not in key:
        key += ".dll"  # the loader adds .dll to a name without an extension
    return key in exact or key.startswith(prefixes)


class Findings:
    """What the check found: REFUSALS and WARNINGS, one line each, and the files of the front-end
    folder that are loaded at start (lowercased), for the advice on unlisted files."""

    def __init__(self):
        self.refusals = []
        self.warnings = []
        self.loaded_at_start = set()


def check(folder, present, listed, list_place, limits=None, windows_dlls=None):
    """Findings for the front-end in FOLDER, whose files are PRESENT (stored names), packed with
    the list LISTED; LIST_PLACE says where a name is to be added ("the list given with ...")."""
    limits = limits or Limits()
    windows_dlls = windows_dlls or read_windows_dlls()
    findings = Findings()
    in_folder = {names.lowercased(name): name for name in present}
    on_list = {names.lowercased(name) for name in listed}
    start = names.lowercased(names.FRONT_END_EXECUTABLE)
    # InstallerGUI.exe first, then every listed DLL not reached from it; breadth first, so that
    # each DLL is named through the shortest chain from InstallerGUI.exe.
    roots = [in_folder[start]] if start in in_folder else []
    roots += sorted(name for key, name in in_folder.items() if key in on_list and key.endswith(".dll"))
    queue = []
    seen = set()
    while queue or roots:
        if not queue:
            root = roots.pop(0)
            if names.lowercased(root) in seen:
                continue
            seen.add(names.lowercased(root))
            queue.append((root, [root]))
        module, chain = queue.pop(0)
        if len(seen) > limits.modules:
            findings.refusals.append("the front-end's DLLs import more than %d DLLs in all: too many to follow"
                                     % limits.modules)
            return findings
        try:
            with open(os.path.join(folder, module), "rb") as image:
                at_start, delayed = imported_dlls(image.read(), limits)
        except front_end_image.NotAnExecutable as problem:
            # InstallerGUI.exe's own check speaks for it, and a listed file that nothing imports is
            # not loaded at start (it may be data named .dll); one imported is loaded, and cannot be.
            if len(chain) > 1:
                findings.refusals.append("%s imports %s, which is not a valid Windows image (%s): Windows would not"
                                         " load it, and so would not start the front-end; put the DLL itself there"
                                         % (" -> ".join(chain[:-1]), chain[-1], problem))
            continue
        except Unreadable as problem:
            # A listed DLL that nothing imports may be loaded later, or never: only the start's own
            # chain must be readable.
            if len(chain) > 1 or module == in_folder.get(start):
                findings.refusals.append("%s: %s, so the packer cannot tell what it loads at start"
                                         % (" -> ".join(chain), problem))
            continue
        importer = " -> ".join(chain)
        folder_of = module.rpartition("/")[0]
        for dll, delay in [(dll, False) for dll in at_start] + [(dll, True) for dll in delayed]:
            # The program's folder first; beside a DLL in a subfolder, its own folder too.
            keys = [names.lowercased(dll)] + ([names.lowercased(folder_of + "/" + dll)] if folder_of else [])
            found = next((key for key in keys if key in on_list), None)
            if found is None and not is_windows_dll(dll, windows_dlls):
                if delay:
                    findings.warnings.append(
                        "%s delay-loads %s, which is neither on the list of front-end files nor one of Windows' own"
                        " DLLs: it is loaded later, when the front-end first calls into it, and the front-end fails"
                        " there unless it is installed by then; name it in %s if the front-end calls it before it"
                        " installs the product" % (importer, dll, list_place))
                    continue
                found = names.lowercased(dll) if names.lowercased(dll) in in_folder else None
                findings.refusals.append(
                    "%s imports %s, which is neither on the list of front-end files nor one of Windows' own DLLs:"
                    " Windows loads it before the front-end starts, and would not start it without it. Loaded at"
                    " start, it must be listed: %sname it in %s"
                    % (importer, dll, "" if found else "put it in the front-end folder and ", list_place))
            elif found is not None and found not in in_folder:
                findings.refusals.append(
                    "%s %s %s, which is on the list of front-end files but not in the front-end folder: put it"
                    " there" % (importer, "delay-loads" if delay else "imports", dll))
                continue
            if found is None or delay:
                continue
            # A DLL of the front-end folder loaded at start, listed or not: what it imports is loaded too.
            findings.loaded_at_start.add(found)
            if found in seen:
                continue
            if len(chain) >= limits.chain:
                findings.refusals.append("%s imports %s: a chain of more than %d DLLs loaded at start, too long to"
                                         " follow" % (importer, dll, limits.chain))
                return findings
            seen.add(found)
            queue.append((in_folder[found], chain + [in_folder[found]]))
    return findings
