#!/usr/bin/env bash
# The raw-data resources of the in-process sequence test, made at build time:
#   bash make-sequence-resources.sh OUTDIR SPLASH.7z
# payload.7z (resource 1): "Qt5Core.dll", 128 MiB of literals in one block that takes seconds
# to decode; splash.7z (resource 2): the build's default splash.
set -euo pipefail
out=$1
python=/usr/bin/python3
[ -x "$python" ] || python=python3
rm -rf "$out"
mkdir -p "$out/payload"
"$python" -c '
import random, sys
table = bytes(97 + (b & 15) for b in range(256))
open(sys.argv[1], "wb").write(random.Random(55).randbytes(128 << 20).translate(table))' "$out/payload/Qt5Core.dll"
(cd "$out/payload" && 7zz a -t7z -bd -bso0 -bsp0 -m0=LZMA2 -mx1 "$out/payload.7z" Qt5Core.dll)
rm -rf "$out/payload"
cp "$2" "$out/splash.7z"
