"""The packing: the four folders made uniform (time 1970-01-01, fixed permissions) and packed into
four solid blocks by four 7zz "a" runs, one per block, with the shipped coders and dictionaries;
then the archive's listing checked against the shipped shape.

When it updates an archive, 7zz writes the blocks without a filter first and the BCJ2 blocks after
them, each kind in its existing order, and puts the block it has just compressed behind the
unfiltered ones. The order of the runs below is the one that comes closest to the shipped order:
front-end data, product data, front-end executables, product executables. The order changes
nothing in what is decoded. 7zz also shrinks the dictionary it records for a block smaller than
the dictionary (the 2 MB front-end data block records 2 MiB, LZMA2:21, not 48 MiB); the LZMA SDK
decodes a 7z block straight into its output buffer, so the recorded size costs the reader nothing.
"""
import os
import subprocess
import sys

from packing.names import is_executable

from .file_set import FRONT_END_FILES

COMMON = ["-t7z", "-mx=9", "-mmt=2", "-ms=on", "-mhc=on", "-mtm=on", "-mtc=off", "-mta=off",
          "-bd", "-bso0", "-bsp0"]


def lzma2(dictionary):
    return ["-mf=off", f"-m0=LZMA2:d={dictionary}"]


def bcj2(dictionary):
    return ["-m0=BCJ2", f"-m1=LZMA2:d={dictionary}", "-m2=LZMA:d=1m:lc0:lp2", "-m3=LZMA:d=1m:lc0:lp2",
            "-mb0s0:1", "-mb0s1:2", "-mb0s2:3"]


BLOCKS = [
    ("frontend-data", lzma2("48m")),
    ("product-exe", bcj2("64m")),
    ("product-data", lzma2("64m")),
    ("frontend-exe", bcj2("48m")),
]


def make_uniform(root):
    """Directories 0755, files 0644, every time 1970-01-01: the same archive from every run."""
    for dirpath, dirnames, filenames in os.walk(root):
        os.chmod(dirpath, 0o755)
        for name in filenames:
            os.chmod(os.path.join(dirpath, name), 0o644)
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            os.utime(os.path.join(dirpath, name), (0, 0), follow_symlinks=False)
    os.utime(root, (0, 0), follow_symlinks=False)


def pack(trees_root, archive):
    for tree, methods in BLOCKS:
        print(f"make-reference-payload: compressing {tree}", flush=True)
        subprocess.run(["7zz", "a", *COMMON, *methods, "--", archive, "*"],
                       cwd=os.path.join(trees_root, tree), check=True)


def parse_listing(text):
    """The archive's header fields and its items, from `7zz l -slt`."""
    header, items, current = {}, [], None
    for line in text.splitlines():
        if line.startswith("----------"):
            current = {}
            continue
        key, sep, value = line.partition(" =")
        value = value[1:] if value.startswith(" ") else value
        if not sep:
            if current:
                items.append(current)
            current = {} if current is not None else None
            continue
        (current if current is not None else header)[key] = value
    if current:
        items.append(current)
    return header, items


def check(archive):
    """Prints the archive's blocks; exits unless it has the shipped shape."""
    listing = subprocess.run(["7zz", "l", "-slt", "--", archive], check=True, capture_output=True,
                             encoding="utf-8").stdout
    header, items = parse_listing(listing)

    files = [i for i in items if not i.get("Attributes", "").startswith("D")]
    directories = [i for i in items if i.get("Attributes", "").startswith("D")]
    blocks = {}
    for item in files:
        block = blocks.setdefault(int(item["Block"]), {"method": item["Method"], "files": [], "unpacked": 0, "packed": 0})
        block["files"].append(item["Path"])
        block["unpacked"] += int(item["Size"])
        if item.get("Packed Size"):
            block["packed"] += int(item["Packed Size"])

    problems = []
    names = {i["Path"] for i in files}
    missing = [n for n in FRONT_END_FILES if n not in names]
    if missing:
        problems.append(f"front-end files missing: {missing[:5]}")
    front_end_set = set(FRONT_END_FILES)
    front_end_blocks = {b for b, v in blocks.items() if any(p in front_end_set for p in v["files"])}
    for b in front_end_blocks:
        if not all(p in front_end_set for p in blocks[b]["files"]):
            problems.append(f"block {b} mixes front-end and product files")
    for b, v in blocks.items():
        executables = {is_executable(p) for p in v["files"]}
        if executables != {v["method"].startswith("BCJ2")}:
            problems.append(f"block {b} ({v['method']}) does not hold only "
                            f"{'executables' if v['method'].startswith('BCJ2') else 'data'}")
    if len(files) != 1425 or len(directories) != 61 or len(blocks) != 4 or len(front_end_blocks) != 2:
        problems.append(f"{len(files)} files, {len(directories)} directories, {len(blocks)} blocks, "
                        f"front-end in {len(front_end_blocks)} blocks")

    print(f"Reference payload: {os.path.getsize(archive):,d} bytes packed "
          f"(headers {int(header.get('Headers Size', 0)):,d}), {len(files)} files in {len(directories)} directories")
    for b in sorted(blocks):
        v = blocks[b]
        owner = "front-end" if b in front_end_blocks else "product"
        kind = "executables" if v["method"].startswith("BCJ2") else "data"
        print(f"  block {b}: {owner + ' ' + kind:23} {len(v['files']):5d} files {v['unpacked']:13,d} bytes unpacked "
              f"{v['packed']:12,d} packed  {v['method']}")
    print("  shipped payload, for comparison: 58,850,564 bytes packed; front-end blocks of 49 files, 1,996,682 bytes,"
          "\n  and 86 files, 35,698,744 bytes; product data 195,188,656 bytes; 1425 files in 61 directories")
    for p in problems:
        print(f"make-reference-payload: {p}", file=sys.stderr)
    if problems:
        sys.exit(1)
