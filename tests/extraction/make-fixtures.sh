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
