"""The list of front-end files as an installer carries it, so that the bootstrapper extracts
exactly the files of the front-end it was packed with: the raw-data resource FRONTENDFILES,
UTF-16LE text without a byte-order mark, the line "FRONTENDFILES 1 <count>" and then the
<count> names, each line ending in a line feed. The bootstrapper refuses a list that is empty,
cut short or holds a name it would not write, and one beyond the bounds below."""

from . import names

RESOURCE_NAME = "FRONTENDFILES"
_HEADER_START = "FRONTENDFILES 1 "
_HEADER = _HEADER_START + "%d\n"

# The bootstrapper's bounds (extraction/FrontEndListResource.h): the resource's bytes, the
# number of names, a name's length in UTF-16 units and one component's.
MAX_BYTES = 1 << 20
MAX_NAMES = 65536
MAX_NAME_LENGTH = 259
MAX_COMPONENT_LENGTH = 255


def encode(listed):
    """The resource's bytes for the names in LISTED, in their order."""
    return (_HEADER % len(listed) + "".join(name + "\n" for name in listed)).encode("utf-16-le")


class Damaged(Exception):
    """A list resource the bootstrapper would refuse to read; the text says why."""


def decode(data):
    """The names of a list resource's bytes, in their order, read as the bootstrapper reads them
    (extraction/FrontEndListResource.cpp); raises Damaged where it would refuse the resource."""
    if not data or len(data) > MAX_BYTES or len(data) % 2:
        raise Damaged("it is %d bytes long: the bootstrapper takes whole UTF-16 units, from 2 to %d bytes"
                      % (len(data), MAX_BYTES))
    header, line_feed, rest = data.decode("utf-16-le", "surrogatepass").partition("\n")
    count = header[len(_HEADER_START):] if header.startswith(_HEADER_START) else ""
    if not line_feed or not count.isascii() or not count.isdigit() or not 0 < int(count) <= MAX_NAMES:
        raise Damaged("it does not start with the line \"%s<count>\", a count from 1 to %d"
                      % (_HEADER_START, MAX_NAMES))
    lines = rest.split("\n")
    if lines[-1] or len(lines) - 1 != int(count):
        raise Damaged("its count is %s, and it holds %d line%s ending in a line feed%s"
                      % (count, len(lines) - 1, "" if len(lines) == 2 else "s",
                         ", then text without one" if lines[-1] else ""))
    return lines[:-1]


def _units(text):
    return len(text.encode("utf-16-le")) // 2


def name_problem(name):
    """Why the bootstrapper would refuse NAME in its list; None when it takes it."""
    if any(part == ".." for part in name.split("/")):
        return "a '..' folder"
    if name.startswith("/") or "//" in name or name.endswith("/"):
        return "an empty folder name"
    why = names.storage_problem(name)
    if why:
        return why
    if _units(name) > MAX_NAME_LENGTH:
        return "%d characters, more than the %d the bootstrapper takes" % (_units(name), MAX_NAME_LENGTH)
    if any(_units(part) > MAX_COMPONENT_LENGTH for part in name.split("/")):
        return "a file or folder name longer than %d characters" % MAX_COMPONENT_LENGTH
    return None


def problems(listed):
    """Every reason the bootstrapper would refuse the list, one text each."""
    found = []
    if not listed:
        found.append("it names no file")
    elif len(listed) > MAX_NAMES:
        found.append("it names %d files, more than the %d the bootstrapper takes" % (len(listed), MAX_NAMES))
    if names.lowercased(names.FRONT_END_EXECUTABLE) not in {names.lowercased(n) for n in listed}:
        found.append("it does not name %s, the program the bootstrapper starts" % names.FRONT_END_EXECUTABLE)
    seen = {}
    for row, name in enumerate(listed, 1):
        why = name_problem(name)
        if why:
            found.append("%s: %s" % (name, why))
        elif names.lowercased(name) in seen:
            found.append("%s: the same name as row %d once A-Z are lowercased (row %d)"
                         % (name, seen[names.lowercased(name)], row))
        seen.setdefault(names.lowercased(name), row)
    if not found and len(encode(listed)) > MAX_BYTES:
        found.append("it takes more than the %d bytes the bootstrapper reads" % MAX_BYTES)
    return found


def summary(found):
    """The first few of the texts FOUND, for one line."""
    return "; ".join(found[:5]) + ("; ..." if len(found) > 5 else "")
