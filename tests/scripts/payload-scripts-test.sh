#!/usr/bin/env bash
# scripts/make-payload and scripts/check-payload on small folders made here: the block layout
# and methods of a made payload, refused name clashes, and what check-payload reports for
# good and for badly packed payloads. Ends with "N passed, M failed".
set -uo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
make_payload="$root/scripts/make-payload"
check_payload="$root/scripts/check-payload"
front_end_list="$root/scripts/front-end-files.txt"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

passed=0
failed=0
# expect DESCRIPTION COMMAND...: one check, passed when the command succeeds.
expect() {
    local description=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
        echo "ok      $description"
    else
        failed=$((failed + 1))
        echo "FAILED  $description"
    fi
}
equals() { [ "$1" = "$2" ] || { echo "        expected [$2], got [$1]"; return 1; }; }
contains() { grep -qF -- "$2" <<<"$1" || { echo "        no [$2] in:"; sed 's/^/        | /' <<<"$1"; return 1; }; }
lacks() { ! grep -qF -- "$2" <<<"$1" || { echo "        unexpected [$2] in:"; sed 's/^/        | /' <<<"$1"; return 1; }; }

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

# A front-end folder with every listed name, executables of a few kilobytes of code-like bytes.
make_front_end() {
    local dir=$1 i=0 name
    mkdir -p "$dir"
    while IFS= read -r name; do
        mkdir -p "$dir/$(dirname "$name")"
        case "$name" in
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
echo x > "$scratch/gui-only/InstallerGUI.exe"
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

printf 'not an archive' > "$scratch/not.7z"
bash "$check_payload" "$scratch/not.7z" >/dev/null 2>&1
expect "a file that is no 7z archive: fails" test $? -ne 0

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
