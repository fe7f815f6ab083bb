#!/usr/bin/env bash
# scripts/make-payload and scripts/check-payload on small folders made here: the block layout
# and methods of a made payload, its front-end split into blocks, every refusal, the largest
# image, the product's level, archives that repeat under SOURCE_DATE_EPOCH, and what
# check-payload reports for good, badly packed, damaged and unsigned payloads. Ends with
# "N passed, M failed".
set -uo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
make_payload="$root/scripts/make-payload"
check_payload="$root/scripts/check-payload"
front_end_list="$root/scripts/front-end-files.txt"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

source "$root/tests/tools/checks.sh"

# One line per stored file: block, method and path, tab-separated, read with 7zz alone.
entries() {
    7zz l -slt "$1" | awk '
        /^----------$/ { body = 1; next }
        !body { next }
        /^Path = / { path = substr($0, 8) }
        /^Method = / { method = substr($0, 10) }
        /^Block = / { print substr($0, 9) "\t" method "\t" path }'
}
# The paths of one block, sorted.
block_paths() { awk -F'\t' -v b="$2" '$1 == b { print $3 }' <<<"$1" | LC_ALL=C sort; }
block_of() { awk -F'\t' -v p="$2" '$3 == p { print $1 }' <<<"$1"; }
method_of_block() { awk -F'\t' -v b="$2" '$1 == b { print $2; exit }' <<<"$1"; }
# Sum of the sizes of the given files under a folder.
bytes_of() { (cd "$1" && shift && cat -- "$@" | wc -c); }

BCJ2_METHOD='^BCJ2 LZMA2:[^ ]+ LZMA:[^ ]*:lc0:lp2 LZMA:[^ ]*:lc0:lp2$'
LZMA2_METHOD='^LZMA2:[^ ]+$'

# A small executable that Windows would start from the bootstrapper: the packing tools refuse
# any other InstallerGUI.exe.
front_end_image="$scratch/front-end-image.exe"
bash "$root/tests/tools/make-front-end-image.sh" "$front_end_image" 64 asInvoker

# A front-end folder with every listed name, executables of a few kilobytes of code-like bytes
# (InstallerGUI.exe that executable, padded with them).
make_front_end() {
    local dir=$1 i=0 name
    mkdir -p "$dir"
    while IFS= read -r name; do
        mkdir -p "$dir/$(dirname "$name")"
        case "$name" in
            InstallerGUI.exe)
                { cat "$front_end_image"; head -c $((3000 + 97 * i)) /dev/urandom; } > "$dir/$name" ;;
            *.dll | *.exe) head -c $((3000 + 97 * i)) /dev/urandom > "$dir/$name" ;;
            *) printf 'catalogue %s\n%.0s' "$name" $(seq $((10 + i))) > "$dir/$name" ;;
        esac
        i=$((i + 1))
    done < "$front_end_list"
}

make_product() {
    local dir=$1
    mkdir -p "$dir/docs/en" "$dir/bin"
    printf 'The manual.\n' > "$dir/docs/en/manual.txt"
    printf 'licence text\n%.0s' $(seq 200) > "$dir/LICENSE"
    : > "$dir/docs/empty.txt"
    head -c 20000 /dev/urandom > "$dir/bin/Product.exe"
    head -c 9000 /dev/urandom > "$dir/bin/TOOL.EXE"
    head -c 7000 /dev/urandom > "$dir/Helper.Dll"
}

front_end="$scratch/front-end"
product="$scratch/product"
make_front_end "$front_end"
make_product "$product"
front_end_exes=$(cd "$front_end" && find . -type f \( -iname '*.exe' -o -iname '*.dll' \) | sed 's|^\./||' | LC_ALL=C sort)
front_end_data=$(cd "$front_end" && find . -type f ! -iname '*.exe' ! -iname '*.dll' | sed 's|^\./||' | LC_ALL=C sort)

echo "== make-payload: blocks and methods"
payload="$scratch/payload.7z"
output=$(bash "$make_payload" "$front_end" "$product" "$payload" 2>&1)
expect "make-payload succeeds" test -f "$payload"
expect "make-payload: no warning" lacks "$output" "warning"
listing=$(entries "$payload")
expect "four blocks" equals "$(cut -f1 <<<"$listing" | grep -v '^$' | sort -u | wc -l)" 4
exe_block=$(block_of "$listing" InstallerGUI.exe)
data_block=$(block_of "$listing" settings.ini)
expect "front-end executables alone in one block" \
    equals "$(block_paths "$listing" "$exe_block")" "$front_end_exes"
expect "front-end other files alone in one block" \
    equals "$(block_paths "$listing" "$data_block")" "$front_end_data"
expect "86 front-end executables and 49 other front-end files" \
    equals "$(wc -l <<<"$front_end_exes") $(wc -l <<<"$front_end_data")" "86 49"
expect "front-end executables: BCJ2 with LZMA2 main and LZMA lc0 lp2 call and jump streams" \
    grep -Eq "$BCJ2_METHOD" <<<"$(method_of_block "$listing" "$exe_block")"
expect "front-end other files: LZMA2 only" \
    grep -Eq "$LZMA2_METHOD" <<<"$(method_of_block "$listing" "$data_block")"
product_exe_block=$(block_of "$listing" bin/Product.exe)
product_data_block=$(block_of "$listing" docs/en/manual.txt)
expect "product executables, any case of .exe and .dll, alone in a BCJ2 block" \
    equals "$(block_paths "$listing" "$product_exe_block")" "$(printf '%s\n' Helper.Dll bin/Product.exe bin/TOOL.EXE | LC_ALL=C sort)"
expect "product executables: BCJ2" grep -Eq "$BCJ2_METHOD" <<<"$(method_of_block "$listing" "$product_exe_block")"
expect "product other files alone in an LZMA2 block" \
    equals "$(block_paths "$listing" "$product_data_block")" "$(printf '%s\n' LICENSE docs/en/manual.txt | LC_ALL=C sort)"
expect "product other files: LZMA2 only" \
    grep -Eq "$LZMA2_METHOD" <<<"$(method_of_block "$listing" "$product_data_block")"
expect "an empty file is stored without a block" equals "$(block_of "$listing" docs/empty.txt)" ""
mkdir -p "$scratch/unpacked" "$scratch/merged"
7zz x -bd -bso0 -o"$scratch/unpacked" "$payload" >/dev/null
cp -r "$front_end/." "$product/." "$scratch/merged/"
expect "both folders' files at the archive root with their relative paths, byte for byte" \
    diff -r "$scratch/merged" "$scratch/unpacked"

echo "== check-payload --splash: the splash's variants must be its size at their DPIs"
rm -rf "$scratch/splash" && mkdir -p "$scratch/splash"
python3 "$root/tests/scripts/make-test-bitmap.py" 400 200 "$scratch/splash/splash.bmp"
python3 "$root/tests/scripts/make-test-bitmap.py" 800 401 "$scratch/splash/splash-192.bmp"
(cd "$scratch/splash" && 7zz a -t7z -bd -bso0 -bsp0 "$scratch/good-splash.7z" splash.bmp splash-192.bmp)
output=$(bash "$check_payload" --splash "$scratch/good-splash.7z" "$payload" 2>&1)
expect "a variant within a pixel passes" test $? -eq 0
python3 "$root/tests/scripts/make-test-bitmap.py" 800 402 "$scratch/splash/splash-192.bmp"
(cd "$scratch/splash" && 7zz a -t7z -bd -bso0 -bsp0 "$scratch/bad-splash.7z" splash.bmp splash-192.bmp)
output=$(bash "$check_payload" --splash "$scratch/bad-splash.7z" "$payload" 2>&1)
expect "a variant two pixels off: exit code 1" equals "$?" 1
expect "  in one line that says why" equals "$output" \
    "check-payload: the splash-192.bmp in $scratch/bad-splash.7z is 800x402, not the 400x200 splash.bmp scaled to 192 DPI (800x400, give or take a pixel)"

echo "== the largest installer: make-payload and check-payload refuse a payload that cannot fit"
# The limit lowered to just the payload made above and the room the bootstrapper needs beside
# it: that payload fits, one byte less does not.
reserved=$(PYTHONPATH="$root/scripts" python3 -c 'from packing.image_limit import RESERVED_BYTES, AFTER_IMAGE_OVERHEAD; print(RESERVED_BYTES + AFTER_IMAGE_OVERHEAD)')
payload_bytes=$(stat -c %s "$payload")
fits=$((payload_bytes + reserved))
rm -rf "$scratch/limit" && mkdir -p "$scratch/limit"
output=$(BOOTSTRAPPER_LARGEST_INSTALLER_BYTES=$fits bash "$make_payload" "$front_end" "$product" "$scratch/limit/fits.7z" 2>&1)
expect "make-payload: a payload that just fits is written" test $? -eq 0 -a "$(stat -c %s "$scratch/limit/fits.7z")" = "$payload_bytes"
output=$(BOOTSTRAPPER_LARGEST_INSTALLER_BYTES=$fits bash "$check_payload" "$payload" 2>&1)
expect "check-payload: a payload that just fits passes" test $? -eq 0
rm -f "$scratch/limit/fits.7z"
output=$(BOOTSTRAPPER_LARGEST_INSTALLER_BYTES=$((fits - 1)) bash "$make_payload" "$front_end" "$product" "$scratch/limit/over.7z" 2>&1)
status=$?
expect "make-payload: one byte over, exit code 1" equals "$status" 1
expect "make-payload: one byte over, nothing written" equals "$(ls -A "$scratch/limit")" ""
check_payload_over=$(BOOTSTRAPPER_LARGEST_INSTALLER_BYTES=$((fits - 1)) bash "$check_payload" "$payload" 2>&1)
status=$?
expect "check-payload: one byte over, exit code 1" equals "$status" 1
for tool in make-payload check-payload; do
    [ "$tool" = make-payload ] && said=$output || said=$check_payload_over
    expect "$tool: names the payload's size, the limit and what to do" eval \
        'contains "$said" "$tool: the payload is $payload_bytes bytes" &&
         contains "$said" "the largest installer the product makes, $((fits - 1)) bytes" &&
         contains "$said" "Ship the product beside the installer for the front-end to fetch"'
done
output=$(BOOTSTRAPPER_LARGEST_INSTALLER_BYTES=$((reserved + 1)) bash "$make_payload" "$front_end" "$product" "$scratch/limit/early.7z" 2>&1)
status=$?
expect "make-payload: over the limit after the first block, refused there, nothing written" \
    eval 'test $status -eq 1 && equals "$(ls -A "$scratch/limit")" "" &&
          equals "$(grep -c "^make-payload: .*: [0-9]* files*$" <<<"$output")" 1 &&
          contains "$output" "make-payload: the payload is at least "'
output=$(BOOTSTRAPPER_LARGEST_INSTALLER_BYTES=$(((4 << 30) - (1 << 20) + 1)) bash "$make_payload" "$front_end" "$product" "$scratch/limit/raised.7z" 2>&1)
status=$?
expect "make-payload: the limit cannot be raised above the product's" \
    eval 'test $status -eq 1 -a ! -e "$scratch/limit/raised.7z" && contains "$output" "the product'"'"'s limit"'

echo "== make-payload --product-level: 0 stores the product, the front-end keeps its methods"
rm -f "$scratch/stored.7z"
bash "$make_payload" --product-level 0 "$front_end" "$product" "$scratch/stored.7z" >/dev/null 2>&1
listing=$(entries "$scratch/stored.7z")
product_methods=$(for file in LICENSE docs/en/manual.txt bin/Product.exe bin/TOOL.EXE Helper.Dll; do
    method_of_block "$listing" "$(block_of "$listing" "$file")"; done | sort -u)
expect "every product file stored (Copy)" equals "$product_methods" "Copy"
expect "the front-end's executables still BCJ2" \
    grep -Eq "$BCJ2_METHOD" <<<"$(method_of_block "$listing" "$(block_of "$listing" InstallerGUI.exe)")"
expect "the front-end's data still LZMA2" \
    grep -Eq "$LZMA2_METHOD" <<<"$(method_of_block "$listing" "$(block_of "$listing" settings.ini)")"
rm -rf "$scratch/stored-out" && mkdir -p "$scratch/stored-out"
7zz x -bd -bso0 -o"$scratch/stored-out" "$scratch/stored.7z" >/dev/null
expect "stored: every file byte for byte" diff -r "$scratch/merged" "$scratch/stored-out"
for level in 10 -1 x; do
    bash "$make_payload" --product-level "$level" "$front_end" "$product" "$scratch/level.7z" >/dev/null 2>&1
    expect "--product-level $level: refused, nothing written" test $? -ne 0 -a ! -e "$scratch/level.7z"
done

echo "== SOURCE_DATE_EPOCH: the same files give the same bytes, however recently touched"
rm -rf "$scratch/epoch" && mkdir -p "$scratch/epoch"
cp -r "$front_end" "$scratch/epoch/fe" && cp -r "$product" "$scratch/epoch/pr"
epoch=1700000000
SOURCE_DATE_EPOCH=$epoch bash "$make_payload" "$scratch/epoch/fe" "$scratch/epoch/pr" "$scratch/epoch/first.7z" >/dev/null 2>&1
bash "$make_payload" "$scratch/epoch/fe" "$scratch/epoch/pr" "$scratch/epoch/dated.7z" >/dev/null 2>&1
# Every file touched to a time after the epoch, as a fresh checkout would leave it.
find "$scratch/epoch/fe" "$scratch/epoch/pr" -exec touch -d '2031-05-06 07:08:09' {} +
SOURCE_DATE_EPOCH=$epoch bash "$make_payload" "$scratch/epoch/fe" "$scratch/epoch/pr" "$scratch/epoch/second.7z" >/dev/null 2>&1
expect "touched inputs under one SOURCE_DATE_EPOCH: byte-identical payloads" \
    cmp "$scratch/epoch/first.7z" "$scratch/epoch/second.7z"
bash "$make_payload" "$scratch/epoch/fe" "$scratch/epoch/pr" "$scratch/epoch/touched.7z" >/dev/null 2>&1
expect "touched inputs without SOURCE_DATE_EPOCH: the times stored, so the bytes differ" \
    eval '! cmp -s "$scratch/epoch/dated.7z" "$scratch/epoch/touched.7z"'
late=$(7zz l -slt "$scratch/epoch/second.7z" | awk -v epoch="$(date -u -d @$epoch '+%Y-%m-%d %H:%M:%S')" '
    /^----------$/ { body = 1; next }
    body && /^(Modified|Created|Accessed) = ./ && substr($0, index($0, "= ") + 2, 19) > epoch')
expect "no stored time later than SOURCE_DATE_EPOCH" equals "$late" ""
expect "without it, the files' modification times are stored" \
    contains "$(7zz l -slt "$scratch/epoch/touched.7z")" "Modified = 2031-05-06"
output=$(SOURCE_DATE_EPOCH=yesterday bash "$make_payload" "$scratch/epoch/fe" "$scratch/epoch/pr" "$scratch/epoch/bad.7z" 2>&1)
status=$?
expect "SOURCE_DATE_EPOCH not a number: refused, nothing written" \
    eval 'test $status -eq 1 -a ! -e "$scratch/epoch/bad.7z" && contains "$output" "SOURCE_DATE_EPOCH=yesterday is not a whole number"'

echo "== make-payload: groups without files get no block"
# product folder content -> expected number of blocks
while IFS='|' read -r description files blocks; do
    rm -rf "$scratch/group" && mkdir -p "$scratch/group"
    for file in $files; do mkdir -p "$scratch/group/$(dirname "$file")" && echo "$file" > "$scratch/group/$file"; done
    rm -f "$scratch/group.7z"
    bash "$make_payload" "$front_end" "$scratch/group" "$scratch/group.7z" >/dev/null 2>&1
    expect "$description: $blocks blocks" \
        equals "$(entries "$scratch/group.7z" | cut -f1 | grep -v '^$' | sort -u | wc -l)" "$blocks"
done <<'CASES'
empty product folder||2
product without executables|a.txt b/c.txt|3
product of executables only|a.exe b/c.dll|3
CASES
mkdir -p "$scratch/gui-only" "$scratch/nothing"
cp "$front_end_image" "$scratch/gui-only/InstallerGUI.exe"
rm -f "$scratch/one.7z"
bash "$make_payload" "$scratch/gui-only" "$scratch/nothing" "$scratch/one.7z" >/dev/null 2>&1
expect "a front-end of InstallerGUI.exe alone: 1 block" \
    equals "$(entries "$scratch/one.7z" | cut -f1 | sort -u | wc -l)" 1
rm -f "$scratch/none.7z"
bash "$make_payload" "$scratch/nothing" "$scratch/nothing" "$scratch/none.7z" >/dev/null 2>&1
expect "two empty folders: refused" test $? -ne 0 -a ! -e "$scratch/none.7z"

echo "== make-payload: refused names"
# what the product folder adds | words the refusal must name
while IFS='|' read -r description file needle; do
    rm -rf "$scratch/clash" && mkdir -p "$scratch/clash/$(dirname "$file")"
    echo clash > "$scratch/clash/$file"
    rm -f "$scratch/clash.7z"
    error=$(bash "$make_payload" "$front_end" "$scratch/clash" "$scratch/clash.7z" 2>&1 >/dev/null)
    status=$?
    expect "$description: refused, no archive" test "$status" -ne 0 -a ! -e "$scratch/clash.7z"
    expect "$description: the refusal names it" contains "$error" "$needle"
done <<'CASES'
same name as a front-end file|settings.ini|name clash: settings.ini (frontend) and settings.ini (product)
same name in other letter case|PLATFORMS/QWindows.DLL|name clash: platforms/qwindows.dll (frontend) and PLATFORMS/QWindows.DLL (product)
a file where the front-end has a directory|resources/locales|name clash: file resources/locales (product)
a name Windows cannot store|bad:name.txt|not allowed on Windows
a name 7zz would store without its leading space| lead.txt|a name starting with a space
CASES
rm -rf "$scratch/stray" && mkdir -p "$scratch/stray"
echo stray > "$scratch/stray/GLOG.dll"
rm -f "$scratch/stray.7z"
error=$(bash "$make_payload" "$scratch/gui-only" "$scratch/stray" "$scratch/stray.7z" 2>&1 >/dev/null)
expect "a front-end name among the product's files: warned" \
    contains "$error" "warning: GLOG.dll is a front-end file"
rm -f "$scratch/nested.7z"
bash "$make_payload" "$front_end" "$front_end/resources" "$scratch/nested.7z" >/dev/null 2>&1
expect "a product folder inside the front-end folder: refused" test $? -ne 0 -a ! -e "$scratch/nested.7z"

echo "== make-payload: refused front-end folders, output paths and device names"
# refused  what is refused | front-end folder | product folder | output path | words the refusal must hold
rm -rf "$scratch/refuse" && mkdir -p "$scratch/refuse/out-folder" "$scratch/refuse/devices/sub"
cp -r "$front_end" "$scratch/refuse/headless" && rm "$scratch/refuse/headless/InstallerGUI.exe"
cp -r "$front_end" "$scratch/refuse/extra" && echo stray > "$scratch/refuse/extra/readme.txt"
mkdir -p "$scratch/refuse/extra/plugins" && echo x > "$scratch/refuse/extra/plugins/extra.dll"
while IFS='|' read -r description side name; do
    rm -rf "$scratch/refuse/devices" && mkdir -p "$scratch/refuse/devices"
    mkdir -p "$scratch/refuse/devices/$(dirname "$name")" && echo device > "$scratch/refuse/devices/$name"
    rm -f "$scratch/refuse/device.7z"
    error=$(bash "$make_payload" "$front_end" "$scratch/refuse/devices" "$scratch/refuse/device.7z" 2>&1 >/dev/null)
    status=$?
    expect "device name $description: refused, no archive" test "$status" -ne 0 -a ! -e "$scratch/refuse/device.7z"
    expect "device name $description: the refusal names it" contains "$error" "product: $name: a device name"
done <<'CASES'
lpt0.txt|product|lpt0.txt
com with superscript one|product|com¹.txt
COM9 without extension|product|COM9
nul in a sub-folder|product|sub/nul.tar.gz
aux with spaces before the dot|product|aux .log
CONIN$|product|CONIN$.txt
lpt with superscript three|product|LPT³
CASES
run_refusal() { # DESCRIPTION FRONT_END PRODUCT OUT NEEDLE...
    local description=$1 fe=$2 pr=$3 out=$4
    shift 4
    local before after error status
    before=$(find "$scratch/refuse" | LC_ALL=C sort)
    error=$(bash "$make_payload" "$fe" "$pr" "$out" 2>&1 >/dev/null)
    status=$?
    after=$(find "$scratch/refuse" | LC_ALL=C sort)
    expect "$description: refused" test "$status" -ne 0
    expect "$description: nothing written" equals "$after" "$before"
    for needle in "$@"; do expect "$description: says [$needle]" contains "$error" "$needle"; done
}
run_refusal "front-end without InstallerGUI.exe" "$scratch/refuse/headless" "$product" "$scratch/refuse/p.7z" \
    "the front-end folder has no InstallerGUI.exe"
run_refusal "front-end files not on the list" "$scratch/refuse/extra" "$product" "$scratch/refuse/p.7z" \
    "2 files in the front-end folder are not on the list of front-end files" "plugins/extra.dll, readme.txt" \
    "Loaded later: move them to the product folder, or name them in a list of your own, given with --front-end-files (without one, the stub's own list applies: front-end-files.txt beside the commands)"
run_refusal "output path an existing folder" "$front_end" "$product" "$scratch/refuse/out-folder" \
    "the output path $scratch/refuse/out-folder is a folder"
run_refusal "output path ." "$front_end" "$product" "." "the output path . is a folder"
run_refusal "output path ending in /" "$front_end" "$product" "$scratch/refuse/new/" "is a folder"
run_refusal "output path empty" "$front_end" "$product" "" "the output path is empty"
run_refusal "output folder missing" "$front_end" "$product" "$scratch/refuse/missing/p.7z" "no such folder"
# The list of device names make-payload refuses is the one the tests of the packing module use.
expect "the packing module's device rule: devices in every form, and only those" \
    env PYTHONPATH="$root/scripts" python3 -c '
import sys
from packing.names import names_device
devices = ["CON", "prn.txt", "Aux .log", "nul.tar.gz", "conin$", "CONOUT$.x", "com0", "COM9.dll", "lpt\u00b9",
           "com\u00b2.txt", "LPT\u00b3"]
others = ["console", "com10", "lpt", "com\u2074", "nul_", "a.nul", "auxiliary.txt", "conin", "xcom1"]
sys.exit(any(not names_device(n) for n in devices) or any(names_device(n) for n in others))'

echo "== make-payload and check-payload: the front-end split into blocks"
# A front-end whose executables are large enough to split by default: some 15 MB of
# code-like text over the listed DLLs, and the listed data files.
big="$scratch/big-front-end"
rm -rf "$big" && mkdir -p "$big"
i=0
while IFS= read -r name; do
    mkdir -p "$big/$(dirname "$name")"
    case "$name" in
        *.dll | *.exe) seq -f "%.0f call $i" $((i * 7)) $((i * 7 + 9000 + (i * 577) % 9000)) > "$big/$name" ;;
        *) printf 'catalogue %s\n%.0s' "$name" $(seq $((10 + i))) > "$big/$name" ;;
    esac
    i=$((i + 1))
done < "$front_end_list"
cat "$front_end_image" "$big/InstallerGUI.exe" > "$scratch/padded.exe" && mv "$scratch/padded.exe" "$big/InstallerGUI.exe"
# front-end folder | option (empty: the default) | front-end blocks | of them BCJ2 | one block holds most
while IFS='|' read -r folder option blocks exe_blocks most; do
    fe=$scratch/$folder
    label="$folder, front-end blocks ${option:-default}"
    fe_files=$(cd "$fe" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
    fe_bytes=$(cd "$fe" && find . -type f -print0 | xargs -0 cat | wc -c)
    exe_bytes=$(cd "$fe" && find . -type f \( -iname '*.exe' -o -iname '*.dll' \) -print0 | xargs -0 cat | wc -c)
    largest_exe=$(cd "$fe" && find . -type f \( -iname '*.exe' -o -iname '*.dll' \) -printf '%s\n' | sort -n | tail -1)
    split="$scratch/split.7z"
    rm -f "$split"
    bash "$make_payload" ${option:+--front-end-blocks "$option"} "$fe" "$product" "$split" >/dev/null 2>&1
    listing=$(entries "$split")
    front_end_blocks=$(awk -F'\t' 'NR == FNR { fe[$0] = 1; next } ($3 in fe) { print $1 }' \
        <(echo "$fe_files") <(echo "$listing") | sort -un)
    expect "$label: $blocks front-end blocks" equals "$(wc -l <<<"$front_end_blocks")" "$blocks"
    bcj2_blocks=0
    for b in $front_end_blocks; do
        method=$(method_of_block "$listing" "$b")
        paths=$(block_paths "$listing" "$b")
        if grep -Eq "$BCJ2_METHOD" <<<"$method"; then
            bcj2_blocks=$((bcj2_blocks + 1))
            bytes=$(cd "$fe" && cat $paths | wc -c)
            # The best cut of the executables into k runs is never above total / k + the largest file.
            expect "$label: BCJ2 block $b: executables only, balanced ($bytes bytes)" \
                test -z "$(grep -Eiv '\.(exe|dll)$' <<<"$paths")" -a "$bytes" -le $((exe_bytes / exe_blocks + largest_exe))
        else
            expect "$label: block $b: LZMA2, data only" \
                test -z "$(grep -Ei '\.(exe|dll)$' <<<"$paths")" -a -n "$(grep -E "$LZMA2_METHOD" <<<"$method")"
        fi
        expect "$label: block $b: front-end files only" equals "$(comm -23 <(echo "$paths") <(echo "$fe_files"))" ""
    done
    expect "$label: $exe_blocks BCJ2 blocks" equals "$bcj2_blocks" "$exe_blocks"
    expect "$label: the product's two blocks untouched" \
        equals "$(block_paths "$listing" "$(block_of "$listing" bin/Product.exe)") | $(block_paths "$listing" "$(block_of "$listing" LICENSE)")" \
        "$(printf '%s\n' Helper.Dll bin/Product.exe bin/TOOL.EXE | LC_ALL=C sort) | $(printf '%s\n' LICENSE docs/en/manual.txt | LC_ALL=C sort)"
    rm -rf "$scratch/split-out" "$scratch/split-merged" && mkdir -p "$scratch/split-out" "$scratch/split-merged"
    7zz x -bd -bso0 -o"$scratch/split-out" "$split" >/dev/null
    cp -r "$fe/." "$product/." "$scratch/split-merged/"
    expect "$label: every file byte for byte" diff -r "$scratch/split-merged" "$scratch/split-out"
    report=$(bash "$check_payload" "$split" 2>&1)
    expect "$label: check-payload succeeds" test $? -eq 0
    expect "$label: check-payload decodes the front-end's bytes in $blocks blocks" \
        contains "$report" "decoded before the front-end starts: $fe_bytes bytes in $blocks blocks"
    expect "$label: check-payload names the largest front-end block" \
        grep -Eq '^largest front-end block: block [0-9]+, [0-9]+ bytes' <<<"$report"
    estimates=$(sed -n 's/^estimated decoding before the front-end starts: //p' <<<"$report" | grep -Eo '[0-9.]+ s' | tr -d ' s' | tr '\n' ' ')
    expect "$label: estimates for 1, 2, 4 and 8 cores, never slower with more ($estimates)" \
        python3 -c "import sys; t = [float(x) for x in sys.argv[1:]]; sys.exit(not (len(t) == 4 and t[0] > 0 and t == sorted(t, reverse=True)))" $estimates
    if [ "$most" = yes ]; then
        expect "$label: warned that one block holds most of the front-end" contains "$report" "one core decodes it while the others wait"
    else
        expect "$label: no warning about one block" lacks "$report" "one core decodes it"
    fi
done <<'CASES'
front-end|1|2|1|no
front-end||2|1|no
front-end|2|2|1|no
front-end|3|3|2|no
front-end|5|5|4|no
front-end|9|9|8|no
big-front-end|1|2|1|yes
big-front-end||3|2|no
big-front-end|4|4|3|no
CASES

echo "== check-payload on a payload made by make-payload"
report=$(bash "$check_payload" "$payload" 2>&1)
status=$?
expect "succeeds" equals "$status" 0
# The fixture's executables are random bytes, no signed PE images.
expect "no warning but the unsigned executables'" lacks "$(grep -v 'without an Authenticode signature' <<<"$report")" "warning"
expect "lists four blocks" contains "$report" "files in 4 blocks"
expect "all listed front-end files present" contains "$report" "front-end files: 135 of 135 listed names present"
front_end_bytes=$(cd "$front_end" && find . -type f -print0 | xargs -0 cat | wc -c)
expect "decodes exactly the front-end's bytes at start" \
    contains "$report" "decoded before the front-end starts: $front_end_bytes bytes in 2 blocks"
expect "shows the BCJ2 block's methods" grep -Eq ' BCJ2 LZMA2:[^ ]+ LZMA:[^ ]*:lc0:lp2 LZMA:[^ ]*:lc0:lp2$' <<<"$report"

echo "== check-payload on payloads packed by hand"
# All front-end files and one product file in one solid block, another product file alone.
mkdir -p "$scratch/shared"
cp -r "$front_end/." "$scratch/shared/"
cp "$product/LICENSE" "$scratch/shared/"
(cd "$scratch/shared" && 7zz a -t7z -bd -bso0 -m0=LZMA2 -mf=off -ms=on "$scratch/shared.7z" . >/dev/null)
(cd "$product" && 7zz a -t7z -bd -bso0 -m0=LZMA2 -mf=off "$scratch/shared.7z" docs/en/manual.txt >/dev/null)
report=$(bash "$check_payload" "$scratch/shared.7z" 2>&1)
status=$?
license_bytes=$(wc -c < "$product/LICENSE")
expect "front-end file in a shared block: still succeeds" equals "$status" 0
expect "front-end file in a shared block: warned, naming the other file" \
    grep -Eq '^warning: block [0-9]+ holds 135 front-end files and 1 other file, .*: LICENSE$' <<<"$report"
expect "front-end file in a shared block: the other file is decoded too" \
    contains "$report" "decoded before the front-end starts: $((front_end_bytes + license_bytes)) bytes in 1 block"
expect "front-end file in a shared block: the product-only block stays packed" \
    contains "$report" "left packed until the front-end unpacks them: $(wc -c < "$product/docs/en/manual.txt") bytes in 1 block"

rm -rf "$scratch/partial" && cp -r "$front_end" "$scratch/partial"
rm "$scratch/partial/platforms/qwindows.dll"
# Stored names differ from the list in the case of A-Z only: still the front-end's files.
mv "$scratch/partial/Qt5Core.dll" "$scratch/partial/QT5CORE.dll"
mv "$scratch/partial/settings.ini" "$scratch/partial/Settings.INI"
(cd "$scratch/partial" && 7zz a -t7z -bd -bso0 "$scratch/partial.7z" . >/dev/null)
report=$(bash "$check_payload" "$scratch/partial.7z" 2>&1)
status=$?
expect "missing listed file: still succeeds" equals "$status" 0
expect "missing listed file: warned by name" \
    contains "$report" "warning: 1 listed front-end file missing from the payload: platforms/qwindows.dll"
expect "missing listed file: the only missing one" \
    equals "$(grep -c 'missing from the payload' <<<"$report")" 1
expect "names matched with A-Z lowercased" contains "$report" "front-end files: 134 of 135 listed names present"

rm -rf "$scratch/headless" && cp -r "$front_end" "$scratch/headless"
rm "$scratch/headless/InstallerGUI.exe"
(cd "$scratch/headless" && 7zz a -t7z -bd -bso0 "$scratch/headless.7z" . >/dev/null)
report=$(bash "$check_payload" "$scratch/headless.7z" 2>&1)
status=$?
expect "InstallerGUI.exe missing: fails" test "$status" -ne 0
expect "InstallerGUI.exe missing: says so" contains "$report" "InstallerGUI.exe is missing from the payload"

echo "== check-payload: damaged data, missing files summarised, unsigned executables"
# Damage in one block only: check-payload names that block and its first damaged file.
# damaged entry | entries that must stay intact | the block's kind
while IFS='|' read -r damaged intact kind; do
    python3 "$root/tests/tools/damage-block.py" "$payload" "$scratch/damaged.7z" "$damaged" $intact 2>/dev/null
    listing=$(entries "$scratch/damaged.7z")
    block=$(block_of "$listing" "$damaged")
    first=$(7zz t -bso1 -bse1 "$scratch/damaged.7z" | sed -n 's/^ERROR: [^:]* : //p' | head -1)
    report=$(bash "$check_payload" "$scratch/damaged.7z" 2>&1)
    status=$?
    expect "damaged $kind block: fails" test "$status" -ne 0
    expect "damaged $kind block: names the block and the first bad file" \
        contains "$report" "check-payload: block $block is damaged: $first fails its check"
    expect "damaged $kind block: still shows the blocks and the bytes decoded at start" \
        contains "$report" "decoded before the front-end starts:"
done <<'CASES'
InstallerGUI.exe|settings.ini bin/Product.exe|front-end executables'
settings.ini|InstallerGUI.exe bin/Product.exe|front-end data
bin/Product.exe|InstallerGUI.exe settings.ini|product executables'
CASES

# A payload with 10 of the 135 listed files: the 125 missing ones as a count and five names.
rm -rf "$scratch/few" && mkdir -p "$scratch/few"
(cd "$front_end" && cp --parents InstallerGUI.exe settings.ini Qt5Core.dll glog.dll ucrtbase.dll concrt140.dll \
    msvcp140.dll platforms/qwindows.dll resources/locales/de_DE/qt_de_DE.qm vcomp140.dll "$scratch/few/")
(cd "$scratch/few" && 7zz a -t7z -bd -bso0 "$scratch/few.7z" . >/dev/null)
missing_names=$(grep -vxF -f <(cd "$scratch/few" && find . -type f | sed 's|^\./||') "$front_end_list")
report=$(bash "$check_payload" "$scratch/few.7z" 2>&1)
expect "125 missing: still succeeds" test $? -eq 0
expect "125 missing: one warning line with the count, the first five names and the way to see all" \
    contains "$report" "warning: 125 listed front-end files missing from the payload: $(head -5 <<<"$missing_names" | paste -sd, | sed 's/,/, /g'), ... (--verbose lists all 125)"
expect "125 missing: no line per file" equals "$(grep -c 'missing from the payload' <<<"$report")" 1
expect "125 missing: the sixth not named" lacks "$report" "$(sed -n 6p <<<"$missing_names")"
report=$(bash "$check_payload" --verbose "$scratch/few.7z" 2>&1)
expect "125 missing, --verbose: all named, in the list's order" \
    contains "$report" "warning: 125 listed front-end files missing from the payload: $(paste -sd, <<<"$missing_names" | sed 's/,/, /g')"

# Executables signed here with a throwaway certificate, beside an unsigned one.
signing="$scratch/signing"
rm -rf "$signing" && mkdir -p "$signing/fe"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$signing/key.pem" -out "$signing/cert.pem" -days 2 \
    -subj "/CN=Payload scripts test" >/dev/null 2>&1
echo 'int installer(void) { return 1; }' > "$signing/library.c"
echo 'int main(void) { return 0; }' > "$signing/program.c"
x86_64-w64-mingw32-gcc -shared -o "$signing/library.dll" "$signing/library.c"
x86_64-w64-mingw32-gcc -o "$signing/program.exe" "$signing/program.c"
sign() { osslsigncode sign -certs "$signing/cert.pem" -key "$signing/key.pem" -h sha256 -in "$1" -out "$2" >/dev/null; }
sign "$signing/program.exe" "$signing/fe/InstallerGUI.exe"
sign "$signing/library.dll" "$signing/fe/Qt5Core.dll"
cp "$signing/library.dll" "$signing/fe/glog.dll"
echo '[Installer]' > "$signing/fe/settings.ini"
verifies() { osslsigncode verify -CAfile "$signing/cert.pem" -in "$1" >/dev/null 2>&1; }
expect "the signed copies verify, the unsigned one does not" \
    eval 'verifies "$signing/fe/Qt5Core.dll" && verifies "$signing/fe/InstallerGUI.exe" && ! verifies "$signing/fe/glog.dll"'
rm -f "$signing/payload.7z"
bash "$make_payload" "$signing/fe" "$product" "$signing/payload.7z" >/dev/null 2>&1
report=$(bash "$check_payload" "$signing/payload.7z" 2>&1)
expect "a signed and an unsigned DLL: still succeeds" test $? -eq 0
expect "a signed and an unsigned DLL: the unsigned one named, once" \
    grep -Eq '^warning: 1 front-end executable of 3 without an Authenticode signature .*: glog\.dll$' <<<"$report"
expect "a signed and an unsigned DLL: the signed ones not named" lacks "$(grep Authenticode <<<"$report")" "Qt5Core"
expect "a signed and an unsigned DLL: the product's unsigned executables not named" \
    lacks "$(grep Authenticode <<<"$report")" "Product.exe"

printf 'not an archive' > "$scratch/not.7z"
bash "$check_payload" "$scratch/not.7z" >/dev/null 2>&1
expect "a file that is no 7z archive: fails" test $? -ne 0

report_checks
