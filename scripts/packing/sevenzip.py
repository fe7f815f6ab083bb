"""A 7z archive as 7zz shows it: its file entries with their solid blocks, a test of every
block's data against the stored CRCs, and the extraction of chosen entries."""

import contextlib
import os
import shutil
import subprocess
import tempfile

# The 7-Zip program every script runs: 7zz (7-Zip's own build), else 7z (p7zip, and 7-Zip on
# Windows), unless a script was told which one to use.
_NAMES = ("7zz", "7z")
_chosen = None


class ArchiveError(Exception):
    """7zz cannot read the file as a 7z archive; the text says what 7zz printed."""


def use(program):
    """Makes every later call run PROGRAM (a path, or a name on PATH)."""
    global _chosen
    _chosen = program


def program():
    """The 7-Zip program to run, or None when there is none."""
    if _chosen is not None:
        return shutil.which(_chosen)
    for name in _NAMES:
        found = shutil.which(name)
        if found:
            return found
    return None


def _run(arguments):
    return subprocess.run([program() or _NAMES[0]] + arguments, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, encoding="utf-8", errors="replace")


class Entry:
    """One stored file: its path as stored ('/' between directories), unpacked size, the
    number of its solid block (None for an empty file, stored without one) and that block's
    methods."""

    def __init__(self, path, size, block, method, packed):
        self.path = path
        self.size = size
        self.block = block
        self.method = method
        self.packed = packed


def list_files(archive):
    """The archive's file entries in archive order; directories are left out, since nothing
    extracts them. Raises ArchiveError when 7zz cannot list the archive."""
    result = _run(["l", "-slt", "-t7z", "-sccUTF-8", "--", archive])
    text = result.stdout
    if result.returncode != 0 or "\n----------\n" not in text:
        raise ArchiveError((result.stdout + result.stderr).strip())
    # The technical listing: archive properties, a line of dashes, then one paragraph per entry.
    entries = []
    for paragraph in text.split("\n----------\n", 1)[1].split("\n\n"):
        fields = dict(line.split(" = ", 1) for line in paragraph.splitlines() if " = " in line)
        if "Path" not in fields:
            continue
        if fields.get("Attributes", "").startswith("D") or fields.get("Folder") == "+":
            continue
        block = int(fields["Block"]) if fields.get("Block") else None
        entries.append(Entry(fields["Path"], int(fields.get("Size") or 0), block, fields.get("Method", ""),
                             int(fields.get("Packed Size") or 0)))
    return entries


def first_data_error(archive):
    """Decodes every block and checks each file against its CRC: None when all are good, else
    (the first damaged file's path in archive order, 7zz's word for the fault)."""
    result = _run(["t", "-t7z", "-sccUTF-8", "-bd", "--", archive])
    if result.returncode == 0:
        return None
    # 7zz names each bad file on a line "ERROR: Data Error : NAME" or "ERROR: CRC Failed : NAME",
    # in archive order.
    for line in result.stderr.splitlines() + result.stdout.splitlines():
        if line.startswith("ERROR: ") and " : " in line:
            fault, path = line[len("ERROR: "):].split(" : ", 1)
            return path, fault.strip()
    return None, (result.stderr or result.stdout).strip() or "7zz test failed"


@contextlib.contextmanager
def list_file(names, folder=None):
    """A file of names, one a line, for 7-Zip's @LIST argument: closed before 7-Zip opens it
    (Windows lets no other program open a file Python holds open), removed afterwards. In
    FOLDER when given, so that the names go with the folder they were packed into."""
    handle, path = tempfile.mkstemp(suffix=".list", dir=folder)
    try:
        with os.fdopen(handle, "w", encoding="utf-8") as listing:
            listing.write("".join(name + "\n" for name in names))
        yield path
    finally:
        with contextlib.suppress(FileNotFoundError):
            os.remove(path)


def extract(archive, paths, destination):
    """Writes the named entries below destination, with their stored paths."""
    if not paths:
        return
    with list_file(paths) as listing:
        # -spd: the names are names, not wildcards. No "--": 7zz would take the list file's
        # name after it for a name; the absolute archive path cannot pass for a switch.
        result = _run(["x", "-t7z", "-sccUTF-8", "-scsUTF-8", "-spd", "-bd", "-bso0", "-bsp0", "-y",
                       "-o" + destination, os.path.abspath(archive), "@" + listing])
    if result.returncode != 0:
        raise ArchiveError((result.stdout + result.stderr).strip())
