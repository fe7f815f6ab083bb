#!/usr/bin/env python3
"""The solid blocks of the benchmark's archives, read from `7zz l -slt`: which files each block
holds, its unpacked and packed bytes, and which blocks the bootstrapper decodes for the front-end.

    payload_layout.py block-of NAME ARCHIVE
        the paths of the block that holds NAME, one a line
    payload_layout.py check ARCHIVE [--front-end-blocks N] [--blocks N] [--setup-exe]
        fails unless the front-end's files are all there, in blocks no other file shares (N of
        them, when given), with N blocks in all, and (--setup-exe) one block of setup.exe alone;
        prints one line on the layout
"""
import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "scripts"))
from packing.names import lowercased, read_front_end_files  # noqa: E402


class Block:
    def __init__(self, method):
        self.method = method
        self.files = []
        self.unpacked = 0
        self.packed = 0


class Layout:
    def __init__(self, archive):
        listing = subprocess.run(["7zz", "l", "-slt", "-bd", "--", archive], check=True, capture_output=True,
                                 encoding="utf-8", errors="replace").stdout
        self.size = os.path.getsize(archive)
        self.paths = []
        self.blocks = {}
        entries = listing.split("\n----------\n", 1)[1].split("\n\n")
        for entry in entries:
            fields = dict(line.split(" = ", 1) for line in entry.splitlines() if " = " in line)
            if "Path" not in fields or fields.get("Attributes", "").startswith("D"):
                continue
            self.paths.append(fields["Path"])
            if not fields.get("Block"):
                continue
            block = self.blocks.setdefault(int(fields["Block"]), Block(fields.get("Method", "")))
            block.files.append(fields["Path"])
            block.unpacked += int(fields["Size"])
            # 7zz gives a block's packed size on its first file only.
            block.packed += int(fields.get("Packed Size") or 0)
        front_end = {lowercased(name) for name in read_front_end_files()}
        self.front_end_files = [p for p in self.paths if lowercased(p) in front_end]
        self.front_end_blocks = [b for b, block in sorted(self.blocks.items())
                                 if any(lowercased(p) in front_end for p in block.files)]
        self.front_end_only = all(lowercased(p) in front_end
                                  for b in self.front_end_blocks for p in self.blocks[b].files)

    def front_end_unpacked(self):
        return sum(self.blocks[b].unpacked for b in self.front_end_blocks)

    def front_end_packed(self):
        return sum(self.blocks[b].packed for b in self.front_end_blocks)

    def largest_front_end_block(self):
        return max((self.blocks[b].unpacked for b in self.front_end_blocks), default=0)


def check(args):
    layout = Layout(args.archive)
    problems = []
    listed = len(read_front_end_files())
    if len(layout.front_end_files) != listed:
        problems.append(f"{len(layout.front_end_files)} of the front-end's {listed} files")
    if not layout.front_end_only:
        problems.append("a front-end block holds other files")
    if args.front_end_blocks is not None and len(layout.front_end_blocks) != args.front_end_blocks:
        problems.append(f"the front-end in {len(layout.front_end_blocks)} blocks, not {args.front_end_blocks}")
    if args.blocks is not None and len(layout.blocks) != args.blocks:
        problems.append(f"{len(layout.blocks)} blocks, not {args.blocks}")
    if args.setup_exe and not any(block.files == ["setup.exe"] for block in layout.blocks.values()):
        problems.append("no block of setup.exe alone")
    if problems:
        sys.exit(f"bench: {args.archive}: " + "; ".join(problems))
    print(f"bench: {os.path.basename(args.archive)}: {layout.size:,} bytes, {len(layout.paths):,} files, "
          f"{len(layout.blocks)} blocks; the front-end's {len(layout.front_end_files)} files in "
          f"{len(layout.front_end_blocks)} blocks, {layout.front_end_unpacked():,} bytes to decode, "
          f"the largest block {layout.largest_front_end_block():,}")


def block_of(args):
    layout = Layout(args.archive)
    block = next(b for b in layout.blocks.values() if args.name in b.files)
    print("\n".join(block.files))


def main():
    parser = argparse.ArgumentParser()
    commands = parser.add_subparsers(dest="command", required=True)
    command = commands.add_parser("block-of")
    command.add_argument("name")
    command.add_argument("archive")
    command.set_defaults(run=block_of)
    command = commands.add_parser("check")
    command.add_argument("archive")
    command.add_argument("--front-end-blocks", type=int)
    command.add_argument("--blocks", type=int)
    command.add_argument("--setup-exe", action="store_true")
    command.set_defaults(run=check)
    args = parser.parse_args()
    args.run(args)


if __name__ == "__main__":
    main()
