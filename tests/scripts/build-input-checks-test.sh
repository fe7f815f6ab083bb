#!/usr/bin/env bash
# The build's checks of its inputs, on a scratch build folder: an archive named by
# BOOTSTRAPPER_PAYLOAD or BOOTSTRAPPER_SPLASH that the bootstrapper could not use fails the
# configuration (and the build, when the file changes later), so does a payload too large for
# the image Windows loads; a splash bitmap that would show badly is only warned about; and a
# list named by BOOTSTRAPPER_FRONT_END_FILES that it could not use fails the generation of the
# compiled list. Each message names the variable. Ends with "N passed, M failed".
set -uo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
build="$scratch/build"
inputs="$scratch/inputs"
mkdir -p "$inputs"

source "$root/tests/tools/checks.sh"
# The generated source's string literals, decoded, against the rows given to printf.
equals_rows() {
    local got expected
    got=$(python3 - "$1" <<'PYTHON'
import re, sys
source = open(sys.argv[1], encoding="utf-8").read()
for literal in re.findall(r'^    "((?:[^"\\]|\\.)*)",$', source, re.M):
    print(literal.encode("ascii").decode("unicode_escape").encode("latin-1").decode("utf-8"))
PYTHON
)
    expected=$(printf "$2")
    [ "$got" = "$expected" ] || { echo "        expected [$expected], got [$got]"; return 1; }
}
configure() { cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release "$@" 2>&1; }

# Inputs: a good payload and splash, and the bad ones.
pack() { local archive=$1; shift; (cd "$inputs/content" && 7zz a -t7z -bd -bso0 -bsp0 "$archive" "$@" >/dev/null); }
mkdir -p "$inputs/content"
echo 'MZ stand-in' > "$inputs/content/InstallerGUI.exe"
echo '[Installer]' > "$inputs/content/settings.ini"
python3 "$root/embedded/make-splash-bitmap.py" "$inputs/content/splash.bmp"
pack "$inputs/payload.7z" InstallerGUI.exe settings.ini
pack "$inputs/no-front-end.7z" settings.ini
pack "$inputs/splash.7z" splash.bmp
pack "$inputs/no-bitmap.7z" settings.ini
mkdir -p "$inputs/content/deeper" && cp "$inputs/content/splash.bmp" "$inputs/content/deeper/"
pack "$inputs/nested-bitmap.7z" deeper/splash.bmp
mkdir -p "$inputs/content/text" && echo 'not a bitmap' > "$inputs/content/text/splash.bmp"
(cd "$inputs/content/text" && 7zz a -t7z -bd -bso0 -bsp0 "$inputs/text-bitmap.7z" splash.bmp >/dev/null)
printf 'plain text, no 7z signature' > "$inputs/not-7z.7z"
# Variants of the 670x356 splash: one that fits 144 DPI (a pixel short), one that fits none.
python3 "$root/tests/scripts/make-test-bitmap.py" 1004 535 "$inputs/content/splash-144.bmp"
python3 "$root/tests/scripts/make-test-bitmap.py" 838 447 "$inputs/content/splash-120.bmp"
pack "$inputs/scaled-splash.7z" splash.bmp splash-144.bmp
pack "$inputs/wrong-variant.7z" splash.bmp splash-120.bmp
# A ready-made splash archive with a DLL beside the bitmap, which would land beside the front-end.
echo 'MZ not ours' > "$inputs/content/version.dll"
pack "$inputs/splash-with-dll.7z" splash.bmp version.dll

echo "== a first configuration with good archives"
output=$(configure -DBOOTSTRAPPER_PAYLOAD="$inputs/payload.7z" -DBOOTSTRAPPER_SPLASH="$inputs/splash.7z")
expect "configures" contains "$output" "Build files have been written"

output=$(configure -DBOOTSTRAPPER_SPLASH="$inputs/scaled-splash.7z")
expect "a splash with a variant of its scale's size configures" contains "$output" "Build files have been written"

echo "== unusable archives fail the configuration, naming the variable"
# variable | archive | the other variable's archive | words of the message
while IFS='|' read -r variable archive other words; do
    if [ "$variable" = BOOTSTRAPPER_PAYLOAD ]; then
        output=$(configure -DBOOTSTRAPPER_PAYLOAD="$inputs/$archive" -DBOOTSTRAPPER_SPLASH="$inputs/$other")
    else
        output=$(configure -DBOOTSTRAPPER_SPLASH="$inputs/$archive" -DBOOTSTRAPPER_PAYLOAD="$inputs/$other")
    fi
    status=$?
    expect "$variable=$archive: fails" test "$status" -ne 0
    expect "$variable=$archive: says why, naming the variable" contains "$output" "$variable: $words"
done < <(sed "s|INPUTS|$inputs|g" <<'CASES'
BOOTSTRAPPER_PAYLOAD|missing.7z|splash.7z|no such file: INPUTS/missing.7z
BOOTSTRAPPER_PAYLOAD|not-7z.7z|splash.7z|INPUTS/not-7z.7z is not a 7z archive
BOOTSTRAPPER_PAYLOAD|no-front-end.7z|splash.7z|INPUTS/no-front-end.7z has no InstallerGUI.exe at its root
BOOTSTRAPPER_SPLASH|missing.7z|payload.7z|no such file: INPUTS/missing.7z
BOOTSTRAPPER_SPLASH|not-7z.7z|payload.7z|INPUTS/not-7z.7z is not a 7z archive
BOOTSTRAPPER_SPLASH|no-bitmap.7z|payload.7z|INPUTS/no-bitmap.7z has no splash.bmp at its root
BOOTSTRAPPER_SPLASH|nested-bitmap.7z|payload.7z|INPUTS/nested-bitmap.7z has no splash.bmp at its root
BOOTSTRAPPER_SPLASH|text-bitmap.7z|payload.7z|the splash.bmp in INPUTS/text-bitmap.7z is not a Windows bitmap
BOOTSTRAPPER_SPLASH|splash-with-dll.7z|payload.7z|INPUTS/splash-with-dll.7z holds version.dll besides the splash bitmaps
BOOTSTRAPPER_SPLASH|wrong-variant.7z|payload.7z|the splash-120.bmp in INPUTS/wrong-variant.7z is 838x447, not the 670x356 splash.bmp scaled to 120 DPI (837.50x445, give or take a pixel)
CASES
)

echo "== a payload too large for an installer Windows starts fails the configuration"
# The limit lowered so that the good payload just fits, then so that it is one byte over.
reserved=$(PYTHONPATH="$root/scripts" python3 -c 'from packing.image_limit import RESERVED_BYTES, AFTER_IMAGE_OVERHEAD; print(RESERVED_BYTES + AFTER_IMAGE_OVERHEAD)')
payload_bytes=$(stat -c %s "$inputs/payload.7z")
fits=$((payload_bytes + reserved))
output=$(configure -DBOOTSTRAPPER_PAYLOAD="$inputs/payload.7z" -DBOOTSTRAPPER_SPLASH="$inputs/splash.7z" \
    -DBOOTSTRAPPER_LARGEST_INSTALLER_BYTES=$fits)
expect "a payload that just fits: configures" contains "$output" "Build files have been written"
output=$(configure -DBOOTSTRAPPER_LARGEST_INSTALLER_BYTES=$((fits - 1)))
status=$?
expect "one byte over: fails" test "$status" -ne 0
expect "one byte over: names the variable, the payload's size, the limit and what to do" eval \
    'contains "$output" "BOOTSTRAPPER_PAYLOAD: $inputs/payload.7z: the payload is $payload_bytes bytes" &&
     contains "$output" "the largest installer the product makes, $((fits - 1)) bytes" &&
     contains "$output" "Ship the product beside the installer for the front-end to fetch"'
output=$(configure -DBOOTSTRAPPER_LARGEST_INSTALLER_BYTES=)
expect "the product's own limit again: configures" contains "$output" "Build files have been written"

echo "== splash bitmaps that would show badly are warned about, and still build"
# bitmap size and row order | the warning's words (empty: none)
while IFS='|' read -r width height order words; do
    mkdir -p "$inputs/bitmap" && rm -f "$inputs/bitmap/splash.bmp" "$inputs/sized.7z"
    python3 "$root/tests/scripts/make-test-bitmap.py" "$width" "$height" "$inputs/bitmap/splash.bmp" $order
    (cd "$inputs/bitmap" && 7zz a -t7z -bd -bso0 -bsp0 "$inputs/sized.7z" splash.bmp >/dev/null)
    output=$(configure -DBOOTSTRAPPER_SPLASH="$inputs/sized.7z")
    label="${width}x$height ${order:-bottom-up}"
    expect "$label: configures" contains "$output" "Build files have been written"
    if [ -z "$words" ]; then
        expect "$label: no warning" lacks "$output" "warning"
    else
        expect "$label: warned, naming the variable" \
            contains "$output" "BOOTSTRAPPER_SPLASH: warning: the splash.bmp in $inputs/sized.7z: $words"
    fi
done <<'CASES'
1022|704|--top-down|
16|16||
1023|20||the 1023x20 bitmap makes a 1025x84 splash window, larger than a 1024x768 screen
40|705|--top-down|the 40x705 bitmap makes a 42x769 splash window, larger than a 1024x768 screen
4000|3000||the 4000x3000 bitmap makes a 4002x3064 splash window, larger than a 1024x768 screen: its border and bar would lie off such a screen. Use a bitmap of at most 1022x704
15|40||the 15x40 bitmap is smaller than 16x16
30|1|--top-down|the 30x1 bitmap is smaller than 16x16
CASES
configure -DBOOTSTRAPPER_SPLASH="$inputs/splash.7z" >/dev/null

echo "== relative paths: taken from the folder cmake runs in"
output=$(cd "$inputs" && configure -DBOOTSTRAPPER_PAYLOAD=payload.7z -DBOOTSTRAPPER_SPLASH=./splash.7z)
expect "relative archive paths: configures" contains "$output" "Build files have been written"
cache=$(cat "$build/CMakeCache.txt")
expect "relative payload path: cached as its absolute path" contains "$cache" "BOOTSTRAPPER_PAYLOAD:FILEPATH=$inputs/payload.7z"
expect "relative splash path: cached as its absolute path" contains "$cache" "BOOTSTRAPPER_SPLASH:FILEPATH=$inputs/splash.7z"

echo "== an archive that goes bad after the configuration fails the build"
cp "$inputs/payload.7z" "$inputs/changing.7z"
output=$(configure -DBOOTSTRAPPER_PAYLOAD="$inputs/changing.7z" -DBOOTSTRAPPER_SPLASH="$inputs/splash.7z")
expect "a good payload: configures" contains "$output" "Build files have been written"
cp "$inputs/no-front-end.7z" "$inputs/changing.7z"
output=$(cmake --build "$build" --target payload_archive_check 2>&1)
expect "the payload replaced by one without InstallerGUI.exe: the build fails" test $? -ne 0
expect "the payload replaced: the build says why, naming the variable" \
    contains "$output" "BOOTSTRAPPER_PAYLOAD: $inputs/changing.7z has no InstallerGUI.exe at its root"

echo "== the list of front-end files: the compiled list is generated from it"
configure -DBOOTSTRAPPER_PAYLOAD= -DBOOTSTRAPPER_SPLASH= >/dev/null
# list content (\n between rows) | the message's words (empty: generated)
while IFS='|' read -r description rows words; do
    printf "$rows" > "$inputs/list.txt"
    configure -DBOOTSTRAPPER_FRONT_END_FILES="$inputs/list.txt" >/dev/null
    output=$(cmake --build "$build" --target front_end_file_list 2>&1)
    status=$?
    if [ -z "$words" ]; then
        expect "$description: generated" test "$status" -eq 0
        expect "$description: every row, in order" equals_rows "$build/extraction/FrontEndFileList.cpp" "$rows"
    else
        expect "$description: fails" test "$status" -ne 0
        expect "$description: says why, naming the variable" \
            contains "$output" "BOOTSTRAPPER_FRONT_END_FILES: $inputs/list.txt cannot be the list of front-end files"
        expect "$description: names the fault" contains "$output" "$words"
    fi
done <<'CASES'
another front-end's list|Launcher.dll\nInstallerGUI.exe\ndata/Caf\xc3\xa9.ini\n||
names outside the BMP|InstallerGUI.exe\n\xf0\x9f\x98\x80/x.qm\n||
two names equal once lowercased|InstallerGUI.exe\nQt5Core.dll\nqt5core.DLL\n|row 3, qt5core.DLL: the same name as row 2
a device name|InstallerGUI.exe\nplugins/com1.dll\n|row 2, plugins/com1.dll: a device name
no InstallerGUI.exe|Qt5Core.dll\n|InstallerGUI.exe is not on the list
a backslash|InstallerGUI.exe\nplatforms\\qwindows.dll\n|row 2, platforms\qwindows.dll: character '\\' not allowed
an empty list|\n|the list names no file
CASES
configure -DBOOTSTRAPPER_FRONT_END_FILES="$root/scripts/front-end-files.txt" >/dev/null

report_checks
