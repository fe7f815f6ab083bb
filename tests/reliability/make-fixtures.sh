#!/usr/bin/env bash
# Archives for the reliability tests, made with 7zz from the stand-in front-end:
#   bash make-fixtures.sh OUTDIR BUILDDIR
#   mutation/  a small payload and a splash archive, each packed twice (encoded and plain
#              header), and variants.tsv describing their damaged variants
#   faults/    payloads that fill a small temporary file system at a chosen moment
#   hostile/   a payload and splash archives with entries named to reach outside the workspace
set -euo pipefail
out=$1
build=$2
here=$(cd "$(dirname "$0")" && pwd)
standin="$build/tools/standin_frontend/InstallerGUI.exe"
python=/usr/bin/python3
[ -x "$python" ] || python=python3
export LC_ALL=C.UTF-8

rm -rf "$out"
mkdir -p "$out/mutation" "$out/faults" "$out/hostile"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

pack() { 7zz a -t7z -bd -bso0 -bsp0 "$@"; }
# The executables' coders as make-payload sets them.
mapfile -t bcj2 < <(PYTHONPATH="$here/../../scripts" "$python" -m packing.methods executables)
[ ${#bcj2[@]} -gt 0 ]

# The front-end's files as a payload stores them: data in one block, executables in a BCJ2
# block; the product's own file in a third block that a run never decodes.
fe="$work/frontend"
mkdir -p "$fe/resources/locales/de_DE" "$fe/platforms" "$work/product/product"
cp "$standin" "$fe/InstallerGUI.exe"
printf '[Installer]\r\nLanguage=de_DE\r\n' > "$fe/settings.ini"
printf 'de catalogue' > "$fe/resources/locales/de_DE/Installer_de_DE.qm"
head -c 6000 "$standin" > "$fe/platforms/qwindows.dll"
seq 1 4000 > "$work/product/product/manual.txt"
payload() { # payload ARCHIVE [7zz options for every block]
    local archive=$1
    shift
    rm -f "$archive"
    (cd "$fe" && pack -m0=LZMA2 "$@" "$archive" settings.ini resources)
    (cd "$fe" && pack "${bcj2[@]}" "$@" "$archive" InstallerGUI.exe platforms)
    (cd "$work/product" && pack -m0=LZMA2 "$@" "$archive" product)
}
payload "$out/mutation/payload.7z"
payload "$out/mutation/payload-plain.7z" -mhc=off
cp "$out/mutation/payload.7z" "$out/faults/standin.7z"

# The splash archive as the build packs it.
mkdir -p "$work/splash"
"$python" "$here/../../embedded/make-splash-bitmap.py" "$work/splash/splash.bmp"
(cd "$work/splash" && pack -m0=LZMA2:d=768k -ms=off "$out/mutation/splash.7z" splash.bmp)
(cd "$work/splash" && pack -m0=LZMA2:d=768k -ms=off -mhc=off "$out/mutation/splash-plain.7z" splash.bmp)
cp "$out/mutation/splash.7z" "$out/faults/splash.7z"
cp "$out/mutation/splash.7z" "$out/hostile/splash.7z"

{
    "$python" "$here/mutate-archive.py" payload "$out/mutation/payload.7z" "$out/mutation/payload-plain.7z" 1
    "$python" "$here/mutate-archive.py" splash "$out/mutation/splash.7z" "$out/mutation/splash-plain.7z" 2
} > "$out/mutation/variants.tsv"

# Export fills the file system: 3 MiB that do not compress, in the product's block.
mkdir -p "$work/big/product"
"$python" -c 'import random; open("'"$work"'/big/product/noise.bin", "wb").write(random.Random(7).randbytes(3 << 20))'
rm -f "$out/faults/big-payload.7z"
(cd "$fe" && pack -m0=LZMA2 "$out/faults/big-payload.7z" settings.ini resources InstallerGUI.exe platforms)
(cd "$work/big" && pack -m0=Copy "$out/faults/big-payload.7z" product)

# Extraction fills it: a listed file of 3 MiB that packs to almost nothing, stored before or
# after the front-end's executable. Entries keep the order of their names at packing time
# and get their real names afterwards.
rename() { "$python" "$here/../extraction/rename-7z-entries.py" "$@"; }
fill="$work/fill"
mkdir -p "$fill"
head -c $((3 << 20)) /dev/zero > "$fill/zeros"
filling() { # [blocks=-ms=1f] filling ARCHIVE NAME1 NAME2 NAME3: the three files stored in that order
    local archive=$1 index=1 name
    shift
    rm -rf "$fill/order" "$archive"
    mkdir -p "$fill/order"
    for name in "$@"; do
        case $name in
            Qt5Core.dll) cp "$fill/zeros" "$fill/order/$index.bin" ;;
            *) cp "$fe/$name" "$fill/order/$index.bin" ;;
        esac
        index=$((index + 1))
    done
    (cd "$fill/order" && pack -m0=LZMA2 -mf=off -mhc=off ${blocks:-} "$archive" 1.bin 2.bin 3.bin)
    rename "$archive" "1.bin=$1" "2.bin=$2" "3.bin=$3"
}
order() { 7zz l -slt "$1" | sed -n 's/^Path = //p' | tail -n +2 | tr '\n' ' '; }
filling "$out/faults/fill-before-frontend.7z" Qt5Core.dll InstallerGUI.exe settings.ini
filling "$out/faults/fill-after-frontend.7z" InstallerGUI.exe settings.ini Qt5Core.dll
[ "$(order "$out/faults/fill-before-frontend.7z")" = "Qt5Core.dll InstallerGUI.exe settings.ini " ] \
    || { echo "fill-before-frontend.7z: unexpected order: $(order "$out/faults/fill-before-frontend.7z")" >&2; exit 1; }
[ "$(order "$out/faults/fill-after-frontend.7z")" = "InstallerGUI.exe settings.ini Qt5Core.dll " ] \
    || { echo "fill-after-frontend.7z: unexpected order: $(order "$out/faults/fill-after-frontend.7z")" >&2; exit 1; }

# The same faults with the front-end's files in blocks of their own: the blocks decode at the
# same time, and the boxes, the exit code and what is left must stay.
rm -f "$out/faults/big-payload-split.7z"
for group in settings.ini resources InstallerGUI.exe platforms; do
    (cd "$fe" && pack -m0=LZMA2 "$out/faults/big-payload-split.7z" "$group")
done
(cd "$work/big" && pack -m0=Copy "$out/faults/big-payload-split.7z" product)
blocks=-ms=1f filling "$out/faults/fill-before-frontend-split.7z" Qt5Core.dll InstallerGUI.exe settings.ini
blocks=-ms=1f filling "$out/faults/fill-after-frontend-split.7z" InstallerGUI.exe settings.ini Qt5Core.dll
[ "$(order "$out/faults/fill-before-frontend-split.7z")" = "Qt5Core.dll InstallerGUI.exe settings.ini " ] \
    || { echo "fill-before-frontend-split.7z: unexpected order" >&2; exit 1; }
[ "$(order "$out/faults/fill-after-frontend-split.7z")" = "InstallerGUI.exe settings.ini Qt5Core.dll " ] \
    || { echo "fill-after-frontend-split.7z: unexpected order" >&2; exit 1; }
for archive in fill-before-frontend-split.7z fill-after-frontend-split.7z; do
    7zz l -slt "$out/faults/$archive" | grep -qx 'Blocks = 3' || { echo "$archive: not 3 blocks" >&2; exit 1; }
done

# Hostile names. The payload's stand for listed names reached through '..', a drive or a
# stream; each splash archive has one such entry after splash.bmp.
hostile="$work/hostile"
mkdir -p "$hostile"
cp -r "$fe/." "$hostile/"
payload_names=('../InstallerGUI.exe' 'resources/../../settings.ini' '..\escaped.txt' 'C:escaped.txt'
               'C:/escaped.txt' 'c:\escaped.txt' 'settings.ini:stream' 'platforms/../../../escaped.txt')
renames=()
for index in "${!payload_names[@]}"; do
    placeholder=$(printf 'h%02d.txt' "$index")
    printf 'hostile %s' "${payload_names[$index]}" > "$hostile/$placeholder"
    renames+=("$placeholder=${payload_names[$index]}")
done
rm -f "$out/hostile/payload.7z"
(cd "$hostile" && pack -m0=LZMA2 -mhc=off "$out/hostile/payload.7z" .)
rename "$out/hostile/payload.7z" "${renames[@]}"
for kind in dotdot drive stream; do
    case $kind in
        dotdot) name='sub/../../escaped.txt' ;;
        drive) name='C:escaped.txt' ;;
        stream) name='splash.bmp:escaped.txt' ;;
    esac
    mkdir -p "$work/splash-$kind"
    cp "$work/splash/splash.bmp" "$work/splash-$kind/splash.bmp"
    printf 'hostile' > "$work/splash-$kind/zz.txt"
    (cd "$work/splash-$kind" && pack -m0=LZMA2 -mhc=off "$out/hostile/splash-$kind.7z" splash.bmp zz.txt)
    rename "$out/hostile/splash-$kind.7z" "zz.txt=$name"
done
# A ready-made splash archive with a DLL beside the bitmap, where the front-end's loader would
# find it if it were extracted.
mkdir -p "$work/splash-dll"
cp "$work/splash/splash.bmp" "$work/splash-dll/splash.bmp"
printf 'MZ not ours' > "$work/splash-dll/version.dll"
(cd "$work/splash-dll" && pack -m0=LZMA2 -mhc=off "$out/hostile/splash-with-dll.7z" splash.bmp version.dll)

# Front-ends that cannot start: none in the payload, and one built for another machine (the
# stand-in with its COFF header's machine made ARM's).
(cd "$fe" && pack -m0=LZMA2 "$out/faults/no-frontend.7z" settings.ini resources platforms)
foreign="$work/foreign"
mkdir -p "$foreign"
cp -r "$fe/." "$foreign/"
"$python" - "$foreign/InstallerGUI.exe" <<'PY'
import struct, sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
header = struct.unpack_from("<I", data, 0x3C)[0]
assert data[header:header + 4] == b"PE\0\0"
struct.pack_into("<H", data, header + 4, 0x01C4)  # IMAGE_FILE_MACHINE_ARMNT
open(path, "wb").write(data)
PY
(cd "$foreign" && pack -m0=LZMA2 "$out/faults/foreign-image.7z" settings.ini resources InstallerGUI.exe platforms)

# Installers made by make-installer from the build's stub with the payload after the image:
# the stand-in front-end and 3 MiB that do not compress in the product, so that bytes changed
# in its middle lie where no read of the start is compared.
mkdir -p "$out/after-image" "$work/after-image/frontend"
cp "$standin" "$work/after-image/frontend/InstallerGUI.exe"
bash "$here/../../scripts/make-installer" --stub "$build/brelox-stub.exe" --front-end "$work/after-image/frontend" \
    --product "$work/big/product" --product-level 0 --splash "$work/splash/splash.bmp" --payload-after-image \
    "$out/after-image/setup.exe" >/dev/null
# Where the splash archive (raw-data resource 2) lies in that installer's file, "OFFSET SIZE":
# a good 7z archive inside the image's sections, for a record that points there.
PYTHONPATH="$here/../../scripts" "$python" - "$out/after-image/setup.exe" > "$out/after-image/splash-place.txt" <<'PY'
import sys
from packing import installer, resource_section
data, image, resources = installer.read_stub(sys.argv[1])
splash = [r.data for r in resources if r.kind == resource_section.RT_RCDATA and r.name == installer.SPLASH_RESOURCE]
section = image.resource_bytes(data)
at = section.find(splash[0])
assert len(splash) == 1 and at >= 0 and section.find(splash[0], at + 1) < 0
print(image.resources.raw_offset + at, len(splash[0]))
PY
