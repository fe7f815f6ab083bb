#!/usr/bin/env bash
# The kit as someone who never builds uses it: unzipped into a temporary folder outside the
# repository, run with a PATH that holds only Python, 7-Zip, osslsigncode, openssl and a few
# basic tools (no CMake, no compiler). The installer it makes runs end to end under Wine (the
# stand-in front-end starts with its files, its exit code is passed on, the workspace is
# removed), and the kit's sign-bootstrapper signs it so that it verifies. Runs inside a Wine
# session. Ends with "N passed, M failed".
#
# Usage: kit-test.sh BUILD_DIR
set -uo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
kit_zip="$build/brelox-kit-$version.zip"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

source "$root/tests/tools/checks.sh"

echo "== the kit, unzipped outside the repository"
expect "build/brelox-kit-$version.zip exists" test -f "$kit_zip"
7zz x -bd -bso0 -bsp0 -o"$scratch/unpacked" "$kit_zip"
kit="$scratch/unpacked/brelox-kit-$version"
for file in brelox-stub.exe make-installer make-payload check-payload sign-bootstrapper front-end-files.txt README.txt; do
    expect "holds $file" test -f "$kit/$file"
done
expect "the list of front-end files is the build's" cmp -s "$kit/front-end-files.txt" "$root/scripts/front-end-files.txt"
umask_now=$(umask)
expect "the kit zip has the mode the umask gives" equals "$(stat -c %a "$kit_zip")" \
    "$(printf '%o' $((0666 & ~0$umask_now)))"

# Only these on PATH; the interpreter itself, since python3 on PATH may be a launcher.
tools="$scratch/tools"
mkdir -p "$tools"
ln -s "$(python3 -c 'import sys; print(sys.executable)')" "$tools/python3"
for tool in 7zz osslsigncode openssl env cat ls cp mv rm mkdir; do
    ln -s "$(command -v "$tool")" "$tools/$tool"
done
in_kit() { (cd "$scratch" && PATH="$tools" "$@"); }
expect "no CMake or compiler on that PATH" equals "$(PATH="$tools" command -v cmake x86_64-w64-mingw32-g++ windres)" ""

echo "== an installer made with the kit"
inputs="$scratch/inputs"
mkdir -p "$inputs/frontend/platforms" "$inputs/product/docs"
cp "$build/tools/standin_frontend/InstallerGUI.exe" "$inputs/frontend/"
printf '[Installer]\r\n' > "$inputs/frontend/settings.ini"
head -c 20000 "$inputs/frontend/InstallerGUI.exe" > "$inputs/frontend/platforms/qwindows.dll"
seq 1 5000 > "$inputs/product/docs/manual.txt"
python3 "$root/embedded/make-splash-bitmap.py" "$inputs/splash.bmp"

output=$(in_kit "$kit/make-installer" --front-end "$inputs/frontend" --product "$inputs/product" \
    --splash "$inputs/splash.bmp" --version 2.4.0.117 --product-name "Kit Test" "$scratch/KitSetup.exe" 2>&1)
expect "make-installer succeeds" equals "$?" 0 || echo "$output"
output=$(in_kit "$kit/check-payload" --help 2>&1)
expect "check-payload runs" equals "$?" 0 || echo "$output"
for command in make-installer make-payload check-payload sign-bootstrapper; do
    help=$(in_kit "$kit/$command" --help 2>&1)
    expect "$command --help names no file of the repository" eval \
        'lacks "$help" "scripts/" && lacks "$help" "packing/" && lacks "$help" "the build made"'
done
help=$(in_kit "$kit/make-installer" --help 2>&1)
for words in "1.5 GiB" "Windows bitmap" "front-end-files.txt" "--front-end-files" "osslsigncode"; do
    expect "make-installer --help tells of $words" contains "$help" "$words"
done

report="$scratch/report.txt"
run_output=$(STANDIN_REPORT="$(winepath -w "$report" 2>/dev/null)" STANDIN_EXIT_CODE=7 \
    "$root/scripts/wine-run" "$scratch/KitSetup.exe" /S "an argument" 2>/dev/null | tr -d '\r')
expect "the installer passes the front-end's exit code on" equals "$?" 7
workspace=$(sed -n 's/^tmpPath=//p' <<<"$run_output")
expect "it announces its workspace" differs "$workspace" ""
unix_workspace=$(winepath -u "$workspace" 2>/dev/null)
expect "  and removes it" test -n "$unix_workspace" -a ! -e "$unix_workspace"
report_text=$(iconv -f UTF-16LE -t UTF-8 "$report" 2>/dev/null | tr -d '\r')
expect "the front-end started with its arguments" contains "$report_text" '"an argument"'
expect "  and with its files beside it" contains "$report_text" 'platforms\qwindows.dll'

echo "== a front-end of its own"
# Files the stub's compiled list does not name, among them a DLL that must lie in the
# front-end's own folder and one in a folder of plug-ins: packed with a list of its own, the
# installer extracts exactly that list; without the list, make-installer refuses it by name.
own="$inputs/own-frontend"
mkdir -p "$own/plugins/imageformats"
cp "$build/tools/standin_frontend/InstallerGUI.exe" "$own/"
head -c 40000 "$own/InstallerGUI.exe" > "$own/ZoeRender.dll"
head -c 30000 "$own/InstallerGUI.exe" > "$own/plugins/imageformats/zoeimage.dll"
printf '[Zoe]\r\n' > "$own/zoe.ini"
printf 'InstallerGUI.exe\nZoeRender.dll\nplugins/imageformats/zoeimage.dll\nzoe.ini\n' > "$inputs/zoe-files.txt"
output=$(in_kit "$kit/make-installer" --front-end "$own" --product "$inputs/product" --splash "$inputs/splash.bmp" \
    "$scratch/ZoeSetup.exe" 2>&1)
expect "without its list: exit code 1" equals "$?" 1
expect "  naming the files not on the stub's list" contains "$output" \
    "3 files in the front-end folder are not on the list of front-end files"
expect "  every one of them" contains "$output" "ZoeRender.dll, plugins/imageformats/zoeimage.dll, zoe.ini"
expect "  and saying how to give a list" contains "$output" "--front-end-files"
expect "  nothing written" test ! -e "$scratch/ZoeSetup.exe"
output=$(in_kit "$kit/make-installer" --front-end "$own" --product "$inputs/product" --splash "$inputs/splash.bmp" \
    --front-end-files "$inputs/zoe-files.txt" "$scratch/ZoeSetup.exe" 2>&1)
expect "with --front-end-files: made" equals "$?" 0 || echo "$output"
rm -f "$report"
run_output=$(STANDIN_REPORT="$(winepath -w "$report" 2>/dev/null)" \
    "$root/scripts/wine-run" "$scratch/ZoeSetup.exe" /S 2>/dev/null | tr -d '\r')
expect "  the installer runs its front-end" equals "$?" 0
report_text=$(iconv -f UTF-16LE -t UTF-8 "$report" 2>/dev/null | tr -d '\r')
for file in 'InstallerGUI.exe' 'ZoeRender.dll' 'plugins\imageformats\zoeimage.dll' 'zoe.ini'; do
    expect "  which finds $file beside it" contains "$report_text" "file=$file"
done
expect "  and nothing of the stub's own list" lacks "$report_text" 'file=platforms'
output=$(in_kit "$kit/check-payload" "$scratch/ZoeSetup.exe" 2>&1)
expect "check-payload on it: passes" equals "$?" 0 || echo "$output"
expect "  judged against the list it carries" contains "$output" \
    "ZoeSetup.exe carries its own list of front-end files: 4 names"
expect "  every name of it present" contains "$output" "front-end files: 4 of 4 listed names present"
# The kit's own files: the stub is an input too; the list is not one when another is given.
for row in "brelox-stub.exe|is the --stub file" "front-end-files.txt|is a file of the kit itself" \
           "make-payload|is a file of the kit itself"; do
    IFS='|' read -r name message <<<"$row"
    cp "$kit/$name" "$scratch/kit-file-before"
    output=$(in_kit "$kit/make-installer" --front-end "$own" --product "$inputs/product" --splash "$inputs/splash.bmp" \
        --front-end-files "$inputs/zoe-files.txt" "$kit/$name" 2>&1)
    expect "the kit's $name as the output: refused" contains "$output" "$message"
    expect "  and as it was" cmp -s "$kit/$name" "$scratch/kit-file-before"
done

echo "== signed with the kit"
bash "$root/tests/signing/make-test-certificate.sh" "$scratch/certificate" > /dev/null
output=$(in_kit "$kit/sign-bootstrapper" --pkcs12 "$scratch/certificate/signer.p12" \
    --password-file "$scratch/certificate/password" "$scratch/KitSetup.exe" 2>&1)
expect "sign-bootstrapper succeeds" equals "$?" 0 || echo "$output"
verification=$(osslsigncode verify -in "$scratch/KitSetup.exe" -CAfile "$scratch/certificate/cert.pem" 2>&1)
expect "the signature verifies" contains "$verification" "Signature verification: ok"

report_checks
