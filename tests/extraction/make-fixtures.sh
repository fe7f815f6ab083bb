#!/usr/bin/env bash
# The archives the extraction tests read, made with 7zz from small generated trees:
#   bash make-fixtures.sh OUTDIR BUILDDIR
# Every archive whose coders or blocks matter is checked with `7zz l -slt` here, so a 7zz that
# packs differently fails the fixture instead of quietly weakening the tests.
set -euo pipefail

out=$1
here=$(cd "$(dirname "$0")" && pwd)
export LC_ALL=C.UTF-8
# The system interpreter: a version manager's shim costs a second or more per start.
python=/usr/bin/python3
[ -x "$python" ] || python=python3

rm -rf "$out"
mkdir -p "$out"
cd "$out"

pack() { # pack ARCHIVE SOURCE_DIR [7zz options...]: every entry of SOURCE_DIR, relative names
    local archive=$1 source=$2
    shift 2
    rm -f "$archive"
    (cd "$source" && 7zz a -t7z -bd -bso0 -bsp0 "$@" "$out/$archive" .)
}

listing() { # listing ARCHIVE: one line per entry, in entry order: D or F, a tab, the stored path
    7zz l -slt -sccUTF-8 "$1" | awk '
        /^----------$/ { entries = 1; next }
        entries && /^Path = / { path = substr($0, 8) }
        entries && /^Attributes = / { print ($3 ~ /D/ ? "D" : "F") "\t" path }'
}

expect_slt() { # expect_slt ARCHIVE PATTERN...: each extended regex matches a whole line of the technical listing
    local archive=$1 pattern technical
    shift
    technical=$(7zz l -slt "$archive")
    for pattern in "$@"; do
        grep -qxE "$pattern" <<<"$technical" || { echo "$archive: no line matching '$pattern'" >&2; exit 1; }
    done
}

# Deterministic content: x86-like code full of E8/E9 (the BCJ filters' targets), text, noise
# larger than the reader's 256 KiB look buffer.
"$python" - <<'EOF'
import os, random
r = random.Random(20240601)
def write(path, data):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    open(path, "wb").write(data)
code = bytearray()
while len(code) < 200_000:
    code += bytes([r.choice([0xE8, 0xE9, 0x0F, 0x85, 0x48, 0x8B])]) + r.randrange(1 << 32).to_bytes(4, "little")
write("content/code.bin", bytes(code))
words = ["installer", "front-end", "archive", "block", "stream", "Qt5Core", "locale"]
write("content/text/Readme.TXT", " ".join(r.choice(words) for _ in range(8000)).encode())
write("content/big/noise.bin", r.randbytes(400_000))
write("content/text/notes/one.txt", b"one " * 300)
write("content/text/notes/two.txt", b"two " * 300)
write("content/zero.bin", b"")
os.makedirs("content/emptydir", exist_ok=True)
EOF

# One archive of the same tree per coder chain.
mkdir -p methods
pack methods/lzma.7z content -m0=LZMA
pack methods/lzma2.7z content -m0=LZMA2
pack methods/bcj2.7z content -m0=BCJ2 -m1=LZMA2:d=1m -m2=LZMA:d=1m:lc0:lp2 -m3=LZMA:d=1m:lc0:lp2 -mb0s0:1 -mb0s1:2 -mb0s2:3
pack methods/bcj.7z content -m0=BCJ -m1=LZMA2
pack methods/delta.7z content -m0=Delta:4 -m1=LZMA
pack methods/arm64.7z content -m0=ARM64 -m1=LZMA2
pack methods/sparc.7z content -m0=SPARC -m1=LZMA2
pack methods/copy.7z content -m0=Copy -mhc=off
pack methods/solid-blocks.7z content -m0=LZMA2 -ms=2f
pack methods/not-solid.7z content -m0=LZMA -ms=off
d='[0-9]+[kmg]?'
expect_slt methods/lzma.7z "Method = LZMA:$d" "Blocks = 1"
expect_slt methods/lzma2.7z "Method = LZMA2:$d" "Blocks = 1"
expect_slt methods/bcj2.7z "Method = BCJ2 LZMA2:$d LZMA:$d:lc0:lp2 LZMA:$d:lc0:lp2" "Blocks = 1"
expect_slt methods/bcj.7z "Method = BCJ LZMA2:$d" "Blocks = 1"
expect_slt methods/delta.7z "Method = Delta:4 LZMA:$d" "Blocks = 1"
expect_slt methods/arm64.7z "Method = ARM64 LZMA2:$d" "Blocks = 1"
expect_slt methods/sparc.7z "Method = SPARC LZMA2:$d" "Blocks = 1"
expect_slt methods/copy.7z "Method = Copy"
expect_slt methods/solid-blocks.7z "Method = LZMA2:$d" "Blocks = 3" "Solid = \+"
expect_slt methods/not-solid.7z "Method = LZMA:$d" "Blocks = 5" "Solid = -"

# The selection tree: front-end-like names with capitals, neighbours that must stay packed,
# an empty directory, a zero-length file and a read-only file with an old time.
mkdir -p tree/platforms tree/resources/locales/de_DE tree/Docs tree/emptydir
printf 'front-end executable' > tree/InstallerGUI.exe
printf 'core library' > tree/Qt5Core.dll
printf '[General]\nlanguage=de_DE\n' > tree/settings.ini
printf 'platform plug-in' > tree/platforms/qwindows.dll
printf 'other plug-in' > tree/platforms/qminimal.dll
printf 'catalogue' > tree/resources/locales/de_DE/Installer_de_DE.qm
printf 'read me' > tree/Docs/Readme.TXT
: > tree/zero.bin
printf 'old and read-only' > tree/readonly.txt
touch -d '2001-01-01 00:00:00' tree/readonly.txt
chmod 444 tree/readonly.txt
pack tree.7z tree
listing tree.7z > tree.listing
expect_slt tree.7z "Attributes = RA -r--r--r--" "Modified = 2001-01-01 00:00:00(\.0+)?"

# Names that differ only in letters outside A to Z.
mkdir -p letters
for name in 'Ä.txt' 'ä.txt' 'Σ.txt' 'σ.txt' 'Q.txt' 'q.txt'; do printf 'I am %s' "$name" > "letters/$name"; done
pack letters.7z letters

# Stored names as they come: capitals, a literal backslash (7zz keeps it on Linux), non-ASCII,
# directories, and two names 7zz would not store, patched into the header afterwards.
mkdir -p names/Upper names/Ünïcödé names/emptydir
printf 'camel' > names/Upper/CamelCase.TXT
printf 'back' > 'names/back\slash.txt'
printf 'sisyphus' > 'names/Ünïcödé/Σίσυφος.txt'
printf 'no name' > names/blank.txt
printf 'rooted' > names/rooted.txt
pack names.7z names -mhc=off
listing names.7z > names.listing
"$python" "$here/rename-7z-entries.py" names.7z blank.txt= rooted.txt=/rooted.txt
grep -qxF $'F\tback\\slash.txt' names.listing || { echo "names.7z: 7zz did not keep the backslash" >&2; exit 1; }

# Hostile names between two harmless ones; each test row selects one of them.
mkdir -p hostile
printf 'first' > hostile/first.txt
printf 'last' > hostile/last.txt
hostile_names=(
    '../escaped.txt' 'sub/../../escaped.txt' 'sub/..' '..' '..\escaped.txt' 'sub\..\..\escaped.txt'
    'sub/..\escaped.txt' 'C:escaped.txt' 'C:/escaped.txt' 'c:\escaped.txt' 'file.txt:stream' 'sub/C:x.txt'
    '/rooted.txt' '\backrooted.txt' '/nested/rooted.txt' '..dots.txt' 'a..b/c..d.txt' 'sub/.../x.txt'
    'sub/./x.txt'
)
renames=()
for index in "${!hostile_names[@]}"; do
    placeholder=$(printf 'h%02d.txt' "$index")
    printf 'content of %s' "${hostile_names[$index]}" > "hostile/$placeholder"
    renames+=("$placeholder=${hostile_names[$index]}")
done
pack hostile.7z hostile -mhc=off
"$python" "$here/rename-7z-entries.py" hostile.7z "${renames[@]}"

# Archives the reader must refuse.
mkdir -p broken
"$python" - <<'EOF'
import struct
pixels = bytes(range(256)) * 48
open("broken/notarchive.bmp", "wb").write(
    b"BM" + struct.pack("<IHHI", 54 + len(pixels), 0, 0, 54)
    + struct.pack("<IiiHHIIiiII", 40, 64, 64, 1, 24, 0, len(pixels), 2835, 2835, 0, 0) + pixels)
whole = open("methods/lzma2.7z", "rb").read()
open("broken/truncated.7z", "wb").write(whole[: len(whole) - 20])
open("broken/start-header-only.7z", "wb").write(whole[:32])
damaged = bytearray(whole)
damaged[-5] ^= 0x55  # inside the (encoded) header, whose CRC the start header holds
open("broken/bad-header-crc.7z", "wb").write(damaged)
open("broken/zero-length.7z", "wb").write(b"")
EOF

# No entries at all: 7zz leaves a bare start header when the last entry is deleted.
printf 'x' > only.txt
rm -f empty.7z
7zz a -t7z -bd -bso0 empty.7z only.txt
7zz d -bd -bso0 empty.7z only.txt
rm only.txt
[ "$(stat -c %s empty.7z)" = 32 ] || { echo "empty.7z is not a bare start header" >&2; exit 1; }

# Entries the SDK cannot deliver. corrupt-data.7z stores three files raw, one block each; the
# second file's bytes are damaged so that its CRC fails while the others stay intact.
mkdir -p corrupt/2-sub
printf 'first file, intact' > corrupt/1-first.txt
printf 'second file, damaged' > corrupt/2-sub/second.txt
printf 'third file, never reached' > corrupt/3-third.txt
pack corrupt-data.7z corrupt -m0=Copy -ms=off
listing corrupt-data.7z > corrupt-data.listing
[ "$(cat corrupt-data.listing)" = $'D\t2-sub\nF\t1-first.txt\nF\t2-sub/second.txt\nF\t3-third.txt' ] \
    || { echo "corrupt-data.7z: unexpected entry order" >&2; cat corrupt-data.listing >&2; exit 1; }
"$python" - <<'EOF'
data = bytearray(open("corrupt-data.7z", "rb").read())
at = data.index(b"second file, damaged")
data[at] ^= 0x20
open("corrupt-data.7z", "wb").write(data)
EOF
pack ppmd.7z tree -m0=PPMd
expect_slt ppmd.7z "Method = PPMD.*"
pack encrypted.7z tree -psecret -mhe=off
expect_slt encrypted.7z "Encrypted = \+"

# A destination whose file sits on a full device: every write to it fails.
mkdir -p diskfull/source diskfull/destination
"$python" -c 'open("diskfull/source/full.bin", "wb").write(bytes(range(256)) * 256)'
pack diskfull.7z diskfull/source
ln -s /dev/full diskfull/destination/full.bin

# Several solid blocks of one tree, for extractions that decode blocks in parallel: the same
# eleven files (one of them empty) in 1, 2 and 5 blocks.
mkdir -p blocks/tree/bin blocks/tree/data/deep/er blocks/tree/text
"$python" - <<'EOF'
import random
r = random.Random(13)
letters = bytes(range(97, 113))
def noise(n):  # literals LZMA cannot shorten much: decoding them takes a while
    return r.randbytes(n).translate(bytes(letters[b & 15] for b in range(256)))
files = {
    "bin/app.exe": bytes(range(256)) * 400 + noise(30000),
    "bin/lib.dll": noise(90000),
    "data/one.dat": noise(5000),
    "data/deep/er/two.dat": b"deep data\n" * 3000,
    "data/deep/er/three.dat": noise(70000),
    "text/a.txt": b"line a\r\n" * 500,
    "text/b.txt": b"line b\r\n" * 700,
    "text/c.txt": noise(1000),
    "top.ini": b"[top]\r\nkey=value\r\n",
    "empty.txt": b"",
    "zeta.bin": noise(40000),
}
for name, data in files.items():
    open("blocks/tree/" + name, "wb").write(data)
EOF
pack blocks/one.7z blocks/tree -m0=LZMA2 -ms=on
pack blocks/two.7z blocks/tree -m0=LZMA2 -ms=5f
pack blocks/five.7z blocks/tree -m0=LZMA2 -ms=2f
expect_slt blocks/one.7z "Blocks = 1"
expect_slt blocks/two.7z "Blocks = 2"
expect_slt blocks/five.7z "Blocks = 5"

# Three blocks added one by one, so that their entries come in this order: a slow block
# (6 MiB of literals, decoded last of all), a small one, and one whose file opens a directory
# of its own. The slow block is damaged near its end, or the small one (stored as it is) in
# its text, in the variants.
mkdir -p order/slow order/small/small order/later/later/dir
"$python" -c '
import random
table = bytes(97 + (b & 15) for b in range(256))
open("order/slow/slow.bin", "wb").write(random.Random(21).randbytes(6 << 20).translate(table))'
printf 'small block' > order/small/small/small.txt
printf 'later block' > order/later/later/dir/after.txt
rm -f order.7z
(cd order/slow && 7zz a -t7z -bd -bso0 -bsp0 -m0=LZMA2 -mx1 "$out/order.7z" slow.bin)
(cd order/small && 7zz a -t7z -bd -bso0 -bsp0 -m0=Copy "$out/order.7z" small)
(cd order/later && 7zz a -t7z -bd -bso0 -bsp0 -m0=LZMA2 "$out/order.7z" later)
expect_slt order.7z "Blocks = 3"
[ "$(listing order.7z | grep '^F' | cut -f2 | tr '\n' ' ')" = "slow.bin small/small.txt later/dir/after.txt " ] \
    || { echo "order.7z: unexpected entry order" >&2; listing order.7z >&2; exit 1; }
"$python" - <<'EOF'
data = open("order.7z", "rb").read()
slow = bytearray(data)
slow[3000000:3000032] = bytes(32)
open("order-slow-damaged.7z", "wb").write(slow)
small = bytearray(data)
small[data.index(b"small block")] ^= 0x20
open("order-small-damaged.7z", "wb").write(small)
EOF
failing() { 7zz t -bso1 -bse1 "$1" | sed -n 's/^ERROR: [^:]*: //p' | tr '\n' ' '; }
[ "$(failing order-slow-damaged.7z)" = "slow.bin " ] \
    || { echo "order-slow-damaged.7z: damaged entries: $(failing order-slow-damaged.7z)" >&2; exit 1; }
[ "$(failing order-small-damaged.7z)" = "small/small.txt " ] \
    || { echo "order-small-damaged.7z: damaged entries: $(failing order-small-damaged.7z)" >&2; exit 1; }

# Three blocks whose sizes grow in archive order (a few bytes, 512 KiB, 2 MiB of literals): the
# largest, decoded first, is the last to be written.
mkdir -p growing/first growing/middle growing/last
printf 'first block' > growing/first/first.txt
"$python" -c '
import random
table = bytes(97 + (b & 15) for b in range(256))
noise = random.Random(34).randbytes(5 << 19).translate(table)
open("growing/middle/middle.bin", "wb").write(noise[:1 << 19])
open("growing/last/last.bin", "wb").write(noise[1 << 19:])'
rm -f growing.7z
(cd growing/first && 7zz a -t7z -bd -bso0 -bsp0 -m0=Copy "$out/growing.7z" first.txt)
(cd growing/middle && 7zz a -t7z -bd -bso0 -bsp0 -m0=LZMA2 -mx1 "$out/growing.7z" middle.bin)
(cd growing/last && 7zz a -t7z -bd -bso0 -bsp0 -m0=LZMA2 -mx1 "$out/growing.7z" last.bin)
expect_slt growing.7z "Blocks = 3"
[ "$(listing growing.7z | grep '^F' | cut -f2 | tr '\n' ' ')" = "first.txt middle.bin last.bin " ] \
    || { echo "growing.7z: unexpected entry order" >&2; listing growing.7z >&2; exit 1; }

# One block that takes seconds to decode (128 MiB of literals), for stopping it half-way.
mkdir -p slow
"$python" -c '
import random
table = bytes(97 + (b & 15) for b in range(256))
open("slow/slow.bin", "wb").write(random.Random(34).randbytes(128 << 20).translate(table))'
(cd slow && 7zz a -t7z -bd -bso0 -bsp0 -m0=LZMA2 -mx1 "$out/slow.7z" slow.bin)
rm slow/slow.bin

# A front-end as a new user packed it: a block of settings.ini (8 bytes), a block of 39 KiB of
# DLLs, a larger one of 41 KiB after it, then InstallerGUI.exe in a BCJ block of its own. With
# a bound of 64 KiB on two threads, a later block that is larger than an earlier one and does
# not fit beside it.
mkdir -p hang/settings hang/first hang/second hang/gui
printf '[a]\r\nb=1' > hang/settings/settings.ini
"$python" -c '
import random
noise = random.Random(19).randbytes(80 << 10)
open("hang/first/first.dll", "wb").write(noise[:39 << 10])
open("hang/second/second.dll", "wb").write(noise[39 << 10:])
open("hang/gui/InstallerGUI.exe", "wb").write(b"MZ" + noise[:3000])'
rm -f hang.7z
(cd hang/settings && 7zz a -t7z -bd -bso0 -bsp0 -m0=LZMA2 "$out/hang.7z" settings.ini)
(cd hang/first && 7zz a -t7z -bd -bso0 -bsp0 -m0=LZMA2 "$out/hang.7z" first.dll)
(cd hang/second && 7zz a -t7z -bd -bso0 -bsp0 -m0=LZMA2 "$out/hang.7z" second.dll)
(cd hang/gui && 7zz a -t7z -bd -bso0 -bsp0 -m0=BCJ -m1=LZMA2 "$out/hang.7z" InstallerGUI.exe)
expect_slt hang.7z "Blocks = 4"
[ "$(listing hang.7z | grep '^F' | cut -f2 | tr '\n' ' ')" = "settings.ini first.dll second.dll InstallerGUI.exe " ] \
    || { echo "hang.7z: unexpected entry order" >&2; listing hang.7z >&2; exit 1; }

# Two entries that write one file on Windows: "dup.txt" behind 6 MiB of literals in a slow
# block, then "DUP.TXT" alone in a tiny block. The later entry's bytes must be what stays.
mkdir -p collide/slow collide/tiny
"$python" -c '
import random
table = bytes(97 + (b & 15) for b in range(256))
open("collide/slow/a-slow.bin", "wb").write(random.Random(23).randbytes(6 << 20).translate(table))'
printf 'earlier entry' > collide/slow/dup.txt
printf 'later entry' > collide/tiny/DUP.TXT
rm -f collide.7z
(cd collide/slow && 7zz a -t7z -bd -bso0 -bsp0 -m0=LZMA2 -mx1 "$out/collide.7z" a-slow.bin dup.txt)
(cd collide/tiny && 7zz a -t7z -bd -bso0 -bsp0 -m0=Copy "$out/collide.7z" DUP.TXT)
expect_slt collide.7z "Blocks = 2"
[ "$(listing collide.7z | grep '^F' | cut -f2 | tr '\n' ' ')" = "a-slow.bin dup.txt DUP.TXT " ] \
    || { echo "collide.7z: unexpected entry order" >&2; listing collide.7z >&2; exit 1; }
rm collide/slow/a-slow.bin
