#!/usr/bin/env bash
# The raw-data resources of the embedded-archive test executable, made at build time:
#   bash make-test-resources.sh OUTDIR
# payload.7z (resource 1), in several blocks, mixes names of the front-end's list with names that are not on it;
# second.7z (resource 2) is larger than the reader's look buffer; notarchive.bin (resource 3)
# is no archive; empty.bin (resource 4) has no bytes.
set -euo pipefail

out=$1
export LC_ALL=C.UTF-8
# The system interpreter: a version manager's shim costs a second or more per start.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
rm -rf "$out"
mkdir -p "$out/payload/platforms" "$out/payload/resources/locales/de_DE" "$out/payload/product" \
    "$out/payload/emptydir" "$out/second"
cd "$out"

for name in InstallerGUI.exe MSVCP140.DLL Qt5Core.dll platforms/qwindows.dll platforms/qminimal.dll \
    resources/locales/de_DE/Installer_de_DE.qm resources/locales/de_DE/Extra_de_DE.qm settings.ini \
    product/data.bin README.txt; do
    printf 'payload file %s\n' "$name" > "payload/$name"
done
"$python" -c '
import random
r = random.Random(7)
open("second/noise.bin", "wb").write(r.randbytes(300_000))
open("second/small.txt", "wb").write(b"small")
open("notarchive.bin", "wb").write(b"this is plain text, not an archive\n" * 40)
open("empty.bin", "wb").write(b"")
'
# Blocks of three files, so that the job decodes several at once.
(cd payload && 7zz a -t7z -bd -bso0 -bsp0 -ms=3f "$out/payload.7z" .)
7zz l -slt payload.7z | grep -qxE 'Blocks = [3-9]' || { echo "payload.7z: fewer than 3 blocks" >&2; exit 1; }
(cd second && 7zz a -t7z -bd -bso0 -bsp0 -m0=LZMA "$out/second.7z" .)
