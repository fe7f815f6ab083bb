"""The file set: the four folders being filled (front-end data, front-end executables, product
data, product executables), their sizes and counts, and the seeded choices that fill them. Every
choice comes from a hash of a fixed tag, so one machine always gives the same files."""
import hashlib
import os
import shutil
import sys

from packing.names import is_executable, lowercased, read_front_end_files

GROUPS = ("frontend-data", "frontend-exe", "product-data", "product-exe")

MB = 1_000_000
FRONT_END_DATA_BYTES = 1_996_682
FRONT_END_EXE_BYTES = 35_698_744
PRODUCT_DATA_BYTES = 195_188_656
PRODUCT_EXE_BYTES = 60_000_000
TOTAL_FILES = 1425
TOTAL_DIRECTORIES = 61

# The front-end's files, in the order the bootstrapper lists them.
FRONT_END_FILES = read_front_end_files()
FRONT_END_EXES = [n for n in FRONT_END_FILES if is_executable(n)]
FRONT_END_DATA = [n for n in FRONT_END_FILES if not is_executable(n)]
assert len(FRONT_END_FILES) == 135
assert len({lowercased(n) for n in FRONT_END_FILES}) == 135
assert len(FRONT_END_EXES) == 86 and len(FRONT_END_DATA) == 49, (len(FRONT_END_EXES), len(FRONT_END_DATA))


class Rng:
    """splitmix64, so the pseudo-text does not depend on the Python version's random module."""
    MASK = (1 << 64) - 1

    def __init__(self, seed):
        self.state = int.from_bytes(hashlib.sha256(seed.encode()).digest()[:8], "little")

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & self.MASK
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & self.MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & self.MASK
        return z ^ (z >> 31)

    def below(self, n):
        return self.next() % n

    def unit(self):
        return self.next() / 2.0 ** 64

    def pick(self, items):
        return items[self.below(len(items))]


def rank(tag, text):
    return hashlib.sha256(f"{tag}\0{text}".encode("utf-8", "surrogateescape")).digest()


# Names are kept unique per directory without regard to case, as Windows compares them.
class Trees:
    def __init__(self, root):
        self.root = root
        self.taken = {}
        self.files = {}

    def add(self, group, directory, name, src=None, data=None, alt=None):
        name = sanitize(name)
        taken = self.taken.setdefault(directory.lower(), set())
        candidates = [name] + ([sanitize(f"{alt}-{name}")] if alt else [])
        chosen = next((c for c in candidates if c.lower() not in taken), None)
        if chosen is None:
            stem, dot, ext = name.rpartition(".")
            if not dot:
                stem, ext = name, ""
            n = 2
            while f"{stem}-{n}{dot}{ext}".lower() in taken:
                n += 1
            chosen = f"{stem}-{n}{dot}{ext}"
        taken.add(chosen.lower())
        relative = f"{directory}/{chosen}" if directory else chosen
        path = os.path.join(self.root, group, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if data is not None:
            with open(path, "wb") as f:
                f.write(data)
        else:
            shutil.copyfile(src, path)
        self.files.setdefault(group, []).append((relative, os.path.getsize(path)))
        return relative


def sanitize(name):
    allowed = set("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._+-")
    cleaned = "".join(c if c in allowed else "_" for c in name).strip(".")
    return cleaned or "file"




def file_digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.digest()


# The product's files. Each group names its directory, how many files it takes and, for most,
# roughly how many bytes. Candidates are taken in a fixed pseudo-random order; where bytes are
# aimed at, each pick is the candidate closest to a varied share of what is still missing, so the
# shipped block size is reached with a realistic spread of file sizes. Copies of a file already
# taken are skipped, since duplicates would compress unrealistically well in a solid block.

class Picker:
    def __init__(self):
        self.used = set()
        self.digests = set()

    def pick(self, tag, candidates, count, total, at_least=None):
        """count candidates whose sizes add up to about total (None: any), or as many as there
        are down to at_least."""
        pending = sorted((c for c in candidates if c[0] not in self.used), key=lambda c: rank(tag, c[4]))
        rng = Rng(tag)
        chosen, remaining = [], total
        while len(chosen) < count and pending:
            if total is None:
                index = 0
            else:
                # A spread around the average still needed keeps the sizes varied; the last picks
                # bring the group back to its total.
                left = count - len(chosen)
                want = remaining / left * (1.0 if left <= 2 else 0.4 + 1.2 * rng.unit())
                index = min(range(len(pending)), key=lambda k: (abs(pending[k][1] - want), k))
            candidate = pending.pop(index)
            self.used.add(candidate[0])
            digest = file_digest(candidate[0])
            if digest in self.digests:
                continue
            self.digests.add(digest)
            chosen.append(candidate)
            if total is not None:
                remaining -= candidate[1]
        if len(chosen) < (count if at_least is None else at_least):
            sys.exit(f"make-reference-payload: only {len(chosen)} of {count} files found for {tag}")
        return chosen


def check_totals(trees):
    """Prints each group's files and bytes; exits unless the whole set has the shipped shape."""
    files = sum(len(v) for v in trees.files.values())
    directories = set()
    for entries in trees.files.values():
        for relative, _ in entries:
            parts = relative.split("/")[:-1]
            directories.update("/".join(parts[:i]).lower() for i in range(1, len(parts) + 1))
    for group in GROUPS:
        entries = trees.files[group]
        print(f"  {group:14} {len(entries):5d} files {sum(s for _, s in entries):13,d} bytes")
    if files != TOTAL_FILES or len(directories) != TOTAL_DIRECTORIES:
        sys.exit(f"make-reference-payload: made {files} files in {len(directories)} directories, "
                 f"not {TOTAL_FILES} in {TOTAL_DIRECTORIES}")
