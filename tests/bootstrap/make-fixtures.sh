#!/usr/bin/env bash
# Archives for the end-to-end runs of bootstrapper.exe, made with 7zz from the stand-in
# front-end. Usage: make-fixtures.sh OUTDIR BUILDDIR
set -euo pipefail
out=$1
build=$2
tools=$(cd "$(dirname "$0")/../tools" && pwd)
standin="$build/tools/standin_frontend/InstallerGUI.exe"

rm -rf "$out"
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

pack() { 7zz a -t7z -bd -bso0 -bsp0 "$@"; }
# The executables' coders as make-payload sets them.
mapfile -t bcj2 < <(PYTHONPATH="$(dirname "$0")/../../scripts" python3 -m packing.methods executables)
[ ${#bcj2[@]} -gt 0 ]

# A payload shaped like a real one: the front-end's non-executables in one block, its
# executables in a BCJ2 block, the product's files in a block of their own. "QT5CORE.DLL" is
# stored in other capitals than the list's "Qt5Core.dll".
fe="$work/frontend"
mkdir -p "$fe/resources/locales/de_DE" "$fe/resources/locales/ja_JP" "$fe/platforms"
cp "$standin" "$fe/InstallerGUI.exe"
printf '[Installer]\r\nLanguage=de_DE\r\n' > "$fe/settings.ini"
printf 'de catalogue' > "$fe/resources/locales/de_DE/Installer_de_DE.qm"
printf 'ja catalogue' > "$fe/resources/locales/ja_JP/qt_ja_JP.qm"
head -c 30000 "$standin" > "$fe/platforms/qwindows.dll"
head -c 20000 "$standin" > "$fe/QT5CORE.DLL"
product="$work/product"
mkdir -p "$product/product/docs"
seq 1 60000 > "$product/product/docs/manual.txt"
head -c 50000 "$standin" > "$product/product/engine.dll"
head -c 10000 "$standin" > "$product/unlisted.dll"

(cd "$fe" && pack -m0=LZMA2 "$out/standin.7z" settings.ini resources)
(cd "$fe" && pack "${bcj2[@]}" "$out/standin.7z" InstallerGUI.exe platforms QT5CORE.DLL)
(cd "$product" && pack -m0=LZMA2 "$out/standin.7z" product unlisted.dll)

# The same front-end in one block and in five (standin.7z has two; the product takes two
# more), and the files as packed.
(cd "$fe" && pack "${bcj2[@]}" "$out/split-1.7z" settings.ini resources InstallerGUI.exe platforms QT5CORE.DLL)
for group in settings.ini resources platforms QT5CORE.DLL InstallerGUI.exe; do
    (cd "$fe" && pack -m0=LZMA2 "$out/split-5.7z" "$group")
done
for archive in split-1.7z split-5.7z; do
    (cd "$product" && pack -m0=LZMA2 "$out/$archive" product unlisted.dll)
done
7zz l -slt "$out/split-1.7z" | grep -qx 'Blocks = 3' || { echo "split-1.7z: not 1 + 2 blocks" >&2; exit 1; }
7zz l -slt "$out/split-5.7z" | grep -qx 'Blocks = 7' || { echo "split-5.7z: not 5 + 2 blocks" >&2; exit 1; }
cp -r "$fe" "$out/frontend"

# A damaged first block (settings.ini) before intact ones that hold the front-end executable.
python3 "$tools/damage-block.py" "$out/split-5.7z" "$out/damaged-first-block.7z" \
    settings.ini InstallerGUI.exe QT5CORE.DLL platforms/qwindows.dll

# A damaged block after the front-end executable's: InstallerGUI.exe is written before the
# damage is found, and must still never start.
for group in settings.ini InstallerGUI.exe resources platforms QT5CORE.DLL; do
    (cd "$fe" && pack -m0=LZMA2 "$work/late-damage.7z" "$group")
done
python3 "$tools/damage-block.py" "$work/late-damage.7z" "$out/damaged-after-frontend.7z" \
    QT5CORE.DLL InstallerGUI.exe settings.ini platforms/qwindows.dll

# A front-end block that takes seconds to decode: "Qt5Core.dll" of 128 MiB of literals, first.
mkdir -p "$work/slow"
python3 -c '
import random, sys
table = bytes(97 + (b & 15) for b in range(256))
open(sys.argv[1], "wb").write(random.Random(34).randbytes(128 << 20).translate(table))' "$work/slow/Qt5Core.dll"
(cd "$work/slow" && pack -m0=LZMA2 -mx1 "$out/slow.7z" Qt5Core.dll)
rm "$work/slow/Qt5Core.dll"
(cd "$fe" && pack "${bcj2[@]}" "$out/slow.7z" InstallerGUI.exe settings.ini)

# Damage confined to one block.
python3 "$tools/damage-block.py" "$out/standin.7z" "$out/damaged-product.7z" \
    product/docs/manual.txt InstallerGUI.exe settings.ini
python3 "$tools/damage-block.py" "$out/standin.7z" "$out/damaged-frontend.7z" \
    InstallerGUI.exe settings.ini product/docs/manual.txt

# A payload without the front-end.
(cd "$fe" && pack -m0=LZMA2 "$out/no-frontend.7z" settings.ini)

# Splash archives: the real bitmap, and a "splash.bmp" that is no bitmap.
mkdir -p "$work/splash" "$work/bad-splash"
python3 "$(dirname "$0")/../../embedded/make-splash-bitmap.py" "$work/splash/splash.bmp"
(cd "$work/splash" && pack -m0=LZMA2 "$out/splash.7z" splash.bmp)
printf 'not a bitmap' > "$work/bad-splash/splash.bmp"
(cd "$work/bad-splash" && pack -m0=LZMA2 "$out/bad-splash.7z" splash.bmp)
# Not an archive at all.
printf 'plain text, no 7z signature' > "$out/not-an-archive.7z"

# The same front-end and product folders and the splash bitmap made into an installer by
# make-installer, as an installer engineer makes one, with the bitmap beside it.
cp "$work/splash/splash.bmp" "$out/packed-splash.bmp"
"$(dirname "$0")/../../scripts/make-installer" --front-end "$fe" --product "$product" \
    --splash "$out/packed-splash.bmp" --stub "$build/brelox-stub.exe" "$out/packed-standin.exe" > /dev/null

# Installers carrying lists of front-end files of the test's own: one that names other files
# than the compiled list, and damaged ones.
python3 "$(dirname "$0")/make-list-installers.py" "$(dirname "$0")/../../scripts" "$build/brelox-stub.exe" \
    "$out/standin.7z" "$out/splash.7z" "$out"
