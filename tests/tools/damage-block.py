#!/usr/bin/env python3
"""Writes a copy of a 7z archive with one run of packed data zeroed, chosen so that `7zz t`
finds damaged data in the named entry and in no entry of the other named ones.

usage: damage-block.py IN.7z OUT.7z DAMAGED_ENTRY [INTACT_ENTRY ...]"""
import re
import subprocess
import sys


def failing_entries(path):
    run = subprocess.run(["7zz", "t", "-bso1", "-bse1", path], capture_output=True, text=True)
    return set(re.findall(r"ERROR: (?:Data Error|CRC Failed)[^:]*: (.+)", run.stdout))


def main():
    source, target, damaged, intact = sys.argv[1], sys.argv[2], sys.argv[3], set(sys.argv[4:])
    data = open(source, "rb").read()
    # Packed streams start right after the 32-byte signature header; the headers sit at the end.
    step = max(97, len(data) // 400)
    for offset in range(32, len(data) - 512, step):
        candidate = bytearray(data)
        candidate[offset:offset + 32] = bytes(32)
        open(target, "wb").write(candidate)
        failing = failing_entries(target)
        if damaged in failing and not (failing & intact):
            return 0
    sys.stderr.write("no offset damages %s alone\n" % damaged)
    return 1


if __name__ == "__main__":
    sys.exit(main())
