"""The 7zz coder options of a payload's solid blocks, in one place for make-payload and the
test fixtures that pack payloads the way it does.

Run as a program it prints one group's options one to a line, for shell scripts:
    python3 -m packing.methods executables|data"""

import sys

# -mf=off keeps 7-Zip from choosing a filter of its own for the data blocks.
DATA = ["-m0=LZMA2", "-mf=off"]
# The x86 branch converter BCJ2: its main stream LZMA2, its call and jump streams LZMA with
# lc0 lp2, which suits 32-bit addresses, and a 1 MiB dictionary, enough for those streams.
EXECUTABLES = ["-m0=BCJ2", "-m1=LZMA2", "-m2=LZMA:d1m:lc0:lp2", "-m3=LZMA:d1m:lc0:lp2",
               "-mb0s0:1", "-mb0s1:2", "-mb0s2:3"]

GROUPS = {"data": DATA, "executables": EXECUTABLES}

if __name__ == "__main__":
    if len(sys.argv) != 2 or sys.argv[1] not in GROUPS:
        sys.exit("usage: python3 -m packing.methods " + "|".join(GROUPS))
    print("\n".join(GROUPS[sys.argv[1]]))
