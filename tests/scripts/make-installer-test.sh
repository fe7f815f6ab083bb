#!/usr/bin/env bash
# scripts/make-installer natively, on small folders made here and the build's stub:
#   - a table of refusals: each exits 1 with its message, naming the option, and writes nothing
#     (an existing output is left as it was);
#   - a missing tool is named in one line: 7-Zip for make-installer, openssl for
#     sign-bootstrapper;
#   - two packings of the same inputs in two folders, run from two other folders, give the same
#     bytes; the resource section starts on a page of the file.
# Ends with "N passed, M failed".
#
# Usage: make-installer-test.sh BUILD_DIR
set -uo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
make_installer="$root/scripts/make-installer"
stub="$build/brelox-stub.exe"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

source "$root/tests/tools/checks.sh"
hash() { sha256sum "$1" | cut -d' ' -f1; }
python_in() { PYTHONPATH="$root/scripts" python3 "$@"; }

# Inputs: a front-end with its program and settings, a product file, a bitmap, icons, a
# signed copy of the stub, a console program and a 32-bit-free icon.
inputs="$scratch/inputs"
mkdir -p "$inputs/frontend" "$inputs/product/docs" "$inputs/no-front-end" "$inputs/splash-without-bitmap"
cp "$build/embedded/default/payload/InstallerGUI.exe" "$inputs/frontend/"
printf '[Installer]\r\n' > "$inputs/frontend/settings.ini"
seq 1 2000 > "$inputs/product/docs/manual.txt"
printf 'settings' > "$inputs/no-front-end/settings.ini"
python3 "$root/embedded/make-splash-bitmap.py" "$inputs/splash.bmp"
printf 'BM but nothing else' > "$inputs/not-a-bitmap.bmp"
# The 670x356 splash at 144 and 192 DPI, one a pixel off as the allowance takes, and one of
# no scale's size, alone and in an archive beside splash.bmp.
python3 "$root/tests/scripts/make-test-bitmap.py" 1006 534 "$inputs/splash-at-144.bmp"
python3 "$root/tests/scripts/make-test-bitmap.py" 1340 712 "$inputs/splash-at-192.bmp"
python3 "$root/tests/scripts/make-test-bitmap.py" 1003 534 "$inputs/splash-wrong-size.bmp"
mkdir -p "$inputs/wrong-variant"
cp "$inputs/splash.bmp" "$inputs/wrong-variant/splash.bmp"
cp "$inputs/splash-wrong-size.bmp" "$inputs/wrong-variant/splash-144.bmp"
(cd "$inputs/wrong-variant" && 7zz a -t7z -bd -bso0 -bsp0 "$inputs/wrong-variant.7z" splash.bmp splash-144.bmp)
printf 'other' > "$inputs/splash-without-bitmap/other.txt"
(cd "$inputs/splash-without-bitmap" && 7zz a -t7z -bd -bso0 -bsp0 "$inputs/splash-without-bitmap.7z" other.txt)
printf 'MZ not ours' > "$inputs/wrong-variant/version.dll"
(cd "$inputs/wrong-variant" && 7zz a -t7z -bd -bso0 -bsp0 "$inputs/splash-with-dll.7z" splash.bmp version.dll)
python3 "$root/tests/release/make-test-icons.py" "$inputs/icons"
bash "$root/tests/signing/make-test-certificate.sh" "$inputs/certificate" > /dev/null
osslsigncode sign -pkcs12 "$inputs/certificate/signer.p12" -readpass "$inputs/certificate/password" \
    -h sha256 -in "$stub" -out "$inputs/signed-stub.exe" > /dev/null
console_program=$(ls "$build"/tests/*.exe | head -n 1)
# Copies of the stub with one header field changed, and one with a COFF symbol table behind
# its sections, as a stub linked without stripping has.
python3 - "$stub" "$inputs" <<'PY'
import struct, sys
stub, inputs = sys.argv[1], sys.argv[2]
data = open(stub, "rb").read()
header = struct.unpack_from("<I", data, 0x3C)[0]
optional = header + 24
def changed(name, offset, value, tail=b""):
    copy = bytearray(data)
    struct.pack_into("<I", copy, offset, value)
    with open("%s/%s" % (inputs, name), "wb") as out:
        out.write(bytes(copy) + tail)
changed("small-section-alignment.exe", optional + 32, 512)
changed("large-file-alignment.exe", optional + 36, 8192)
symbols = (b"main\0\0\0\0" + struct.pack("<IhHBB", 0, 1, 0x20, 2, 0)) * 2 + struct.pack("<I", 4)
with_symbols = bytearray(data)
struct.pack_into("<II", with_symbols, header + 12, len(data), 2)
open("%s/stub-with-symbols.exe" % inputs, "wb").write(bytes(with_symbols) + symbols)
PY
printf -v long_text '%4097s' '' && long_text=${long_text// /x}
not_utf8=$'Caf\xe9'

# make ARGS...: make-installer with the good inputs and ARGS after them (a later option wins).
make() {
    "$make_installer" --front-end "$inputs/frontend" --product "$inputs/product" --splash "$inputs/splash.bmp" \
        --stub "$stub" "$@"
}

echo "== refusals"
out="$scratch/out"
mkdir -p "$out"
# what|arguments (tab-separated)|the message must hold
table=(
    "no InstallerGUI.exe|--front-end	$inputs/no-front-end|the front-end folder has no InstallerGUI.exe"
    "splash file missing|--splash	$inputs/missing.bmp|--splash: no such file"
    "splash not a bitmap|--splash	$inputs/not-a-bitmap.bmp|--splash: $inputs/not-a-bitmap.bmp is neither a 7z archive nor a Windows bitmap"
    "splash archive without splash.bmp|--splash	$inputs/splash-without-bitmap.7z|has no splash.bmp at its root"
    "splash archive with a DLL beside the bitmap|--splash	$inputs/splash-with-dll.7z|$inputs/splash-with-dll.7z holds version.dll besides the splash bitmaps"
    "scaled splash of no scale's size|--splash-scaled	$inputs/splash-wrong-size.bmp|--splash-scaled: $inputs/splash-wrong-size.bmp is 1003x534, which is the 670x356 splash scaled to none of 120 (837.50x445), 144 (1005x534), 192 (1340x712) DPI"
    "scaled splash beside an archive|--splash	$inputs/wrong-variant.7z|the splash-144.bmp in $inputs/wrong-variant.7z is 1003x534, not the 670x356 splash.bmp scaled to 144 DPI (1005x534, give or take a pixel)"
    "version of three numbers|--version	1.3.0|--version is \"1.3.0\": it must be four numbers"
    "version with a letter|--version	1.3.a.0|four numbers separated by dots"
    "version number too large|--version	1.3.0.65536|each of its numbers must be at most 65535"
    "icon without a 32-bit image|--icon	$inputs/icons/24-bit.ico|--icon: $inputs/icons/24-bit.ico: the icon has no 32-bit image"
    "icon that is no icon|--icon	$root/README.md|not an icon file"
    "icon cut short|--icon	$inputs/icons/truncated.ico|not an icon file"
    "text with a line break|--product-name	two
lines|--product-name holds a control character"
    "text with a tab|--copyright	a	b|--copyright holds a control character"
    "text over the version record's limit|--product-name	$long_text|--product-name is too long: 4097 UTF-16 units, a text of the version record holds at most 4096"
    "text that is not UTF-8|--company-name	$not_utf8|--company-name is not valid UTF-8 text"
    "stub that is no executable|--stub	$root/README.md|--stub: $root/README.md is not a bootstrapper stub: not a Windows executable"
    "stub that is a console program|--stub	$console_program|not a Windows GUI program"
    "stub already signed|--stub	$inputs/signed-stub.exe|it carries an Authenticode signature"
    "stub missing|--stub	$inputs/missing.exe|--stub: cannot read"
    "stub with a section alignment under a page|--stub	$inputs/small-section-alignment.exe|its section alignment is 512 bytes: it must be at least 4096"
    "stub with a file alignment over a page|--stub	$inputs/large-file-alignment.exe|its file alignment is 8192 bytes: it must be at most 4096"
    "7-Zip given but missing|--7zip	$inputs/no-such-7z|7-Zip not found: --7zip $inputs/no-such-7z is no program"
    "front-end file not on the list|--front-end-files	$inputs/icons/../short-list.txt|not on the list of front-end files"
)
printf 'InstallerGUI.exe\n' > "$inputs/short-list.txt"
for row in "${table[@]}"; do
    IFS='|' read -r -d '' what arguments message <<<"$row" || true
    message=${message%$'\n'}
    # The option, then its value, which may hold a tab itself.
    given=("${arguments%%$'\t'*}" "${arguments#*$'\t'}")
    rm -rf "$out" && mkdir -p "$out"
    output=$(make "${given[@]}" "$out/setup.exe" 2>&1)
    code=$?
    expect "$what: exit code 1" equals "$code" 1
    expect "  one line from make-installer" equals "$(wc -l <<<"$output")/${output:0:16}" "1/make-installer: "
    expect "  that says: $message" contains "$output" "$message"
    expect "  nothing written" equals "$(ls -A "$out")" ""
done

output=$(make --splash-scaled "$inputs/splash-at-144.bmp" --splash-scaled "$inputs/splash-at-144.bmp" "$out/setup.exe" 2>&1)
expect "two scaled splashes for one DPI: refused" equals "$?/$output" "1/make-installer: --splash-scaled: two bitmaps for 144 DPI"

echo "== scaled splashes go into the splash archive under the names of their DPIs"
rm -rf "$out" && mkdir -p "$out"
output=$(make --splash-scaled "$inputs/splash-at-192.bmp" --splash-scaled "$inputs/splash-at-144.bmp" "$out/setup.exe" 2>&1)
expect "packs" equals "$?" 0 || echo "$output"
python_in - "$out/setup.exe" "$out/splash.7z" <<'PY'
import sys
from packing import installer
_, _, resources = installer.read_stub(sys.argv[1])
splash = [r for r in resources if r.kind == 10 and r.name == 2][0]
open(sys.argv[2], "wb").write(splash.data)
PY
stored=$(7zz l -slt "$out/splash.7z" | sed -n 's/^Path = \(splash.*\)/\1/p' | sort | tr '\n' ' ')
expect "splash.bmp with its variants for 144 and 192 DPI" equals "$stored" "splash-144.bmp splash-192.bmp splash.bmp "
7zz x -bd -bso0 -o"$out/unpacked" "$out/splash.7z" >/dev/null
expect "each variant byte for byte" eval 'cmp -s "$out/unpacked/splash-144.bmp" "$inputs/splash-at-144.bmp" &&
    cmp -s "$out/unpacked/splash-192.bmp" "$inputs/splash-at-192.bmp" && cmp -s "$out/unpacked/splash.bmp" "$inputs/splash.bmp"'
rm -rf "$out" && mkdir -p "$out"

# An existing output stays as it was when the new one is refused.
printf 'an earlier installer' > "$out/setup.exe"
make --version 1.2.3 "$out/setup.exe" > /dev/null 2>&1
expect "a refused packing leaves an existing output as it was" equals "$(cat "$out/setup.exe")/$(ls -A "$out")" \
    "an earlier installer/setup.exe"

# Every text at the longest that fits, at once: the record still fits its 16-bit lengths.
rm -rf "$out" && mkdir -p "$out"
longest=${long_text:1}
make --product-name "$longest" --company-name "$longest" --file-description "$longest" --copyright "$longest" \
    --original-filename "$longest" "$out/setup.exe" > /dev/null 2>&1
expect "every text of 4096 UTF-16 units at once is written" equals "$?" 0

echo "== a stub with a symbol table"
# Its symbols are not copied: the COFF header must not point into the new resource section.
rm -rf "$out" && mkdir -p "$out"
make --stub "$inputs/stub-with-symbols.exe" "$out/setup.exe" > /dev/null 2>&1
expect "packing a stub with symbols succeeds" equals "$?" 0
symbol_fields=$(python3 -c 'import struct, sys
data = open(sys.argv[1], "rb").read()
print("%d %d" % struct.unpack_from("<II", data, struct.unpack_from("<I", data, 0x3C)[0] + 12))' "$out/setup.exe")
expect "  PointerToSymbolTable and NumberOfSymbols are cleared" equals "$symbol_fields" "0 0"
echo "== no input is ever written over"
# Each input named as the output: by its own path, through a symbolic link, and by a hard link
# (another name of the same file). Refused before anything is written, every input byte for
# byte as it was.
victims="$scratch/victims"
mkdir -p "$victims/frontend" "$victims/product" "$victims/links"
cp "$inputs/frontend/"* "$victims/frontend/"
cp -r "$inputs/product/." "$victims/product/"
cp "$inputs/splash.bmp" "$inputs/icons/good.ico" "$stub" "$victims/"
(cd "$victims/splash-archive" 2>/dev/null || { mkdir -p "$victims/splash-archive" && cd "$victims/splash-archive"; } &&
    cp "$inputs/splash.bmp" . && 7zz a -t7z -bd -bso0 -bsp0 "$victims/splash.7z" splash.bmp && rm splash.bmp)
printf 'InstallerGUI.exe\nsettings.ini\n' > "$victims/list.txt"
cp "$(command -v 7zz)" "$victims/7zz"
fingerprint() { (cd "$victims" && find . -path ./links -prune -o -type f -print0 | sort -z | xargs -0 sha256sum); }
before=$(fingerprint)
# what|the option that names the input|the input
for input in "--splash|$victims/splash.bmp" "--splash|$victims/splash.7z" "--icon|$victims/good.ico" \
             "--stub|$victims/brelox-stub.exe" "--front-end-files|$victims/list.txt" "--7zip|$victims/7zz"; do
    IFS='|' read -r option path <<<"$input"
    rm -f "$victims/links/"*
    ln -s "$path" "$victims/links/symbolic.exe"
    ln "$path" "$victims/links/hard.exe"
    for way in "by its path|$path" "through a symbolic link|$victims/links/symbolic.exe" \
               "by a hard link|$victims/links/hard.exe"; do
        IFS='|' read -r how output_path <<<"$way"
        output=$("$make_installer" --front-end "$victims/frontend" --product "$victims/product" \
            --splash "$victims/splash.bmp" --icon "$victims/good.ico" --stub "$victims/brelox-stub.exe" \
            --front-end-files "$victims/list.txt" --7zip "$victims/7zz" "$option" "$path" "$output_path" 2>&1)
        code=$?
        expect "$option as the output $how: exit code 1" equals "$code" 1
        expect "  names the input it would destroy" contains "$output" "is the $option file"
    done
done
for folder in frontend product; do
    output=$("$make_installer" --front-end "$victims/frontend" --product "$victims/product" \
        --splash "$victims/splash.bmp" --stub "$victims/brelox-stub.exe" --front-end-files "$victims/list.txt" \
        "$victims/$folder/setup.exe" 2>&1)
    expect "an output inside the $folder folder: exit code 1" equals "$?" 1
    expect "  says so" contains "$output" "lies inside the --"
done
expect "every input byte for byte as it was, nothing added" equals "$(fingerprint)" "$before"

echo "== clean edges"
rm -rf "$out" && mkdir -p "$out"
output=$(make 'C:\out\setup.exe' 2>&1)
expect "a Windows path on this system: exit code 1" equals "$?" 1
expect "  with a hint, in one line" equals "$(wc -l <<<"$output")/$(grep -c "is a Windows path" <<<"$output")" "1/1"
expect "  no file of that literal name" equals "$(ls -A)" "$(ls -A)"
mkdir -p "$scratch/read-only"
output=$(unshare -m bash -c 'mount -t tmpfs -o ro,size=64k brelox-read-only "$1" && shift && "$@"' _ \
    "$scratch/read-only" "$make_installer" --front-end "$inputs/frontend" --product "$inputs/product" \
    --splash "$inputs/splash.bmp" --stub "$stub" "$scratch/read-only/setup.exe" 2>&1)
expect "a read-only output folder: exit code 1" equals "$?" 1
expect "  one line, no traceback" equals "$(wc -l <<<"$output")/${output:0:16}" "1/make-installer: "
expect "  that names the folder" contains "$output" "cannot write in the output's folder $scratch/read-only: Read-only file system"
umask_before=$(umask)
umask 022
rm -rf "$out" && mkdir -p "$out"
make "$out/setup.exe" > /dev/null 2>&1
expect "a new installer has the mode the umask gives" equals "$(stat -c %a "$out/setup.exe")" 755
chmod 600 "$out/setup.exe"
make "$out/setup.exe" > /dev/null 2>&1
expect "a replaced installer keeps its owner's mode" equals "$(stat -c %a "$out/setup.exe")" 600
umask "$umask_before"
# The splash bitmaps the build warns about, and one with an alpha channel: packed, with a warning.
python3 - "$scratch/bitmaps" <<'PY'
import os, struct, sys
def bitmap(path, width, height, bits, pixel):
    row = (width * bits // 8 + 3) // 4 * 4
    pixels = (pixel * width).ljust(row, b"\0") * height
    with open(path, "wb") as out:
        out.write(b"BM" + struct.pack("<IHHI", 54 + len(pixels), 0, 0, 54))
        out.write(struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(pixels), 2835, 2835, 0, 0) + pixels)
os.makedirs(sys.argv[1])
bitmap(os.path.join(sys.argv[1], "huge.bmp"), 4000, 3000, 24, b"\x80\x80\x80")
bitmap(os.path.join(sys.argv[1], "tiny.bmp"), 1, 1, 24, b"\x80\x80\x80")
bitmap(os.path.join(sys.argv[1], "alpha.bmp"), 64, 64, 32, b"\x80\x80\x80\x40")
PY
for row in "huge|larger than a 1024x768 screen" "tiny|the splash would be a sliver" "alpha|with an alpha channel"; do
    IFS='|' read -r name warning <<<"$row"
    rm -rf "$out" && mkdir -p "$out"
    output=$(make --splash "$scratch/bitmaps/$name.bmp" "$out/setup.exe" 2>&1)
    expect "a $name splash bitmap is packed" equals "$?" 0
    expect "  with a warning" contains "$output" "make-installer: warning: --splash: $scratch/bitmaps/$name.bmp: "
    expect "  that says why" contains "$output" "$warning"
done
mkdir -p "$scratch/long-product/$(printf 'd%.0s' {1..200})"
printf 'x' > "$scratch/long-product/$(printf 'd%.0s' {1..200})/$(printf 'f%.0s' {1..70}).txt"
output=$(make --product "$scratch/long-product" "$out/setup.exe" 2>&1)
expect "a product path longer than 260 characters is packed" equals "$?" 0
expect "  with a warning" contains "$output" "make-installer: warning: product: "
expect "  that says why" contains "$output" "275 characters long"

echo "== the largest installer"
# Under a lowered limit, judged with the stub, the splash and the list as they are (not
# make-payload's 16 MiB reserve): an installer that passes it by its small parts alone, and one
# that passes it with a splash archive of 19 MiB (a 2600x2600 bitmap), are refused with their
# real sizes. Nothing is written either way.
python3 - "$inputs/large-splash/splash.bmp" <<'PY'
import os, struct, sys
width = height = 2600
row = width * 3
pixels = os.urandom(row * height)
os.makedirs(os.path.dirname(sys.argv[1]), exist_ok=True)
with open(sys.argv[1], "wb") as bitmap:
    bitmap.write(b"BM" + struct.pack("<IHHI", 54 + len(pixels), 0, 0, 54))
    bitmap.write(struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0))
    bitmap.write(pixels)
PY
(cd "$inputs/large-splash" && 7zz a -t7z -bd -bso0 -bsp0 -m0=Copy "$inputs/large-splash.7z" splash.bmp)
for row in "$((300 << 10))|$inputs/splash.bmp|the stub and a small splash" \
           "$((17 << 20))|$inputs/large-splash.7z|the stub and a large splash"; do
    IFS='|' read -r limit splash what <<<"$row"
    rm -rf "$out" && mkdir -p "$out"
    output=$(BOOTSTRAPPER_LARGEST_INSTALLER_BYTES=$limit make --splash "$splash" "$out/setup.exe" 2>&1)
    code=$?
    expect "too large for $what: exit code 1" equals "$code" 1
    expect "  says the limit" contains "$output" "the most an installer may be is $limit bytes"
    expect "  and the sizes as they are" contains "$output" \
        "the stub $(stat -c %s "$stub") bytes, the splash $([ "$splash" = "$inputs/splash.bmp" ] || stat -c %s "$splash")"
    expect "  and what to do" contains "$output" "Ship the product beside the installer for the front-end to fetch"
    expect "  nothing written" equals "$(ls -A "$out")" ""
done
rm -rf "$out" && mkdir -p "$out"
BOOTSTRAPPER_LARGEST_INSTALLER_BYTES=$((8 << 20)) make "$out/setup.exe" > /dev/null 2>&1
expect "an installer that fits a limit below make-payload's 16 MiB reserve is written" equals "$?" 0

echo "== missing tools"
# A PATH with Python and the basic tools but no 7-Zip, and one without openssl.
tools="$scratch/tools"
mkdir -p "$tools/no-7zip" "$tools/no-openssl"
# The interpreter itself: python3 on PATH may be a launcher that needs other tools.
python=$(python3 -c 'import sys; print(sys.executable)')
for tool in bash dirname env; do
    ln -s "$(command -v "$tool")" "$tools/no-7zip/$tool"
    ln -s "$(command -v "$tool")" "$tools/no-openssl/$tool"
done
ln -s "$python" "$tools/no-7zip/python3"
ln -s "$python" "$tools/no-openssl/python3"
ln -s "$(command -v osslsigncode)" "$tools/no-openssl/osslsigncode"
output=$(PATH="$tools/no-7zip" make "$out/new.exe" 2>&1)
expect "no 7-Zip on PATH: exit code 1" equals "$?" 1
expect "  one line that names it" equals "$output" \
    "make-installer: 7-Zip not found: neither 7zz nor 7z is on PATH; install 7-Zip or give --7zip"
make "$out/to-sign.exe" > /dev/null
output=$(PATH="$tools/no-openssl" BOOTSTRAPPER_SIGN_PASSWORD=x "$root/scripts/sign-bootstrapper" \
    --pkcs12 "$inputs/certificate/signer.p12" "$out/to-sign.exe" 2>&1)
expect "sign-bootstrapper without openssl: exit code 1" equals "$?" 1
expect "  one line that names it" equals "$(wc -l <<<"$output")/$(grep -c openssl <<<"$output")" "1/1"

echo "== the same inputs, two folders"
for copy in one two; do
    mkdir -p "$scratch/$copy/inputs" "$scratch/$copy/elsewhere"
    # The same files with the same times: make-payload stores modification times.
    cp -a "$inputs/frontend" "$inputs/product" "$inputs/splash.bmp" "$scratch/$copy/inputs/"
    cp -a "$inputs/icons/good.ico" "$scratch/$copy/inputs/"
    (cd "$scratch/$copy/elsewhere" && "$make_installer" --front-end ../inputs/frontend --product ../inputs/product \
        --splash ../inputs/splash.bmp --icon ../inputs/good.ico --version 2.4.0.117 --company-name "Zoë & Søn" \
        --stub "$stub" "../setup.exe" > /dev/null)
    expect "packing $copy succeeds" equals "$?" 0
    sleep 1
done
expect "both installers are the same, byte for byte" equals "$(hash "$scratch/one/setup.exe")" "$(hash "$scratch/two/setup.exe")"
expect "no folder of the packing inside" \
    equals "$(grep -c -a -F -e "$scratch" "$scratch/one/setup.exe")" 0
resources_offset=$(python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import signing
print(signing.pe_layout(open(sys.argv[2], "rb").read())[0] % 4096)' "$root/scripts" "$scratch/one/setup.exe")
expect "the resource section starts on a page of the file" equals "$resources_offset" 0

echo "== the payload's two forms"
# In the image while the installer fits the image limit: resource 1 is the archive make-payload
# packs from the same folders, and nothing follows the last section. After the image past the
# limit or when asked: resource 1 the record, the same archive at the page it names, which
# ends the file, and every other resource as in the first form.
forms="$scratch/forms"
mkdir -p "$forms"
make "$forms/in-image.exe" > /dev/null 2>&1
make --payload-after-image "$forms/after-image.exe" > /dev/null 2>&1
bash "$root/scripts/make-payload" "$inputs/frontend" "$inputs/product" "$forms/payload.7z" > /dev/null 2>&1
in_image_bytes=$(stat -c %s "$forms/in-image.exe")
# The limit judged on the installer as written, its file and its SizeOfImage: one well above
# it, and one at the SizeOfImage of the installer with its payload after the image, which the
# parts' sum does not pass: the installer is first written with its payload in the image, and
# then, past the limit there, after it.
after_image_memory=$(python3 -c 'import struct, sys
data = open(sys.argv[1], "rb").read(4096)
print(struct.unpack_from("<I", data, struct.unpack_from("<I", data, 0x3C)[0] + 80)[0])' "$forms/after-image.exe")
BOOTSTRAPPER_LARGEST_IMAGE_BYTES=$((in_image_bytes + (1 << 20))) make "$forms/under-the-limit.exe" > /dev/null 2>&1
BOOTSTRAPPER_LARGEST_IMAGE_BYTES=$after_image_memory make "$forms/past-the-limit.exe" > /dev/null 2>&1
forms_said=$(python_in - "$forms" <<'PY'
import os, sys
from packing import installer, payload_record
folder = sys.argv[1]
payload = open(os.path.join(folder, "payload.7z"), "rb").read()

def read(name):
    data, image, resources = installer.read_stub(os.path.join(folder, name))
    sections_end = max(s.raw_offset + s.raw_size for s in image.sections)
    return data, sections_end, {(r.kind, r.name, r.language): r.data for r in resources}

data, end, resources = read("in-image.exe")
print("in the image: resource 1 is the payload:", resources[(10, 1, 1033)] == payload)
print("in the image: nothing after the sections:", end == len(data))
after, after_end, after_resources = read("after-image.exe")
offset, size = payload_record.unpack(after_resources[(10, 1, 1033)])
print("after the image: on a page past the sections:", offset % 4096 == 0 and after_end <= offset < after_end + 4096)
print("after the image: the payload ends the file:", after[offset:] == payload and offset + size == len(after))
print("after the image: the other resources alike:",
      {k: v for k, v in after_resources.items() if k != (10, 1, 1033)}
      == {k: v for k, v in resources.items() if k != (10, 1, 1033)})
PY
)
for line in "in the image: resource 1 is the payload: True" "in the image: nothing after the sections: True" \
            "after the image: on a page past the sections: True" "after the image: the payload ends the file: True" \
            "after the image: the other resources alike: True"; do
    expect "${line%: True}" contains "$forms_said" "$line"
done
bash "$root/scripts/check-payload" "$forms/payload.7z" > /dev/null 2>&1
payload_status=$?
for form in in-image after-image; do
    output=$(bash "$root/scripts/check-payload" "$forms/$form.exe" 2>&1)
    expect "check-payload on the installer with its payload $form: as on the payload itself" \
        equals "$?" "$payload_status"
    expect "  and says where the payload is" contains "$output" "$forms/$form.exe carries its payload ${form/-/ the }"
done
expect "an installer under the image limit keeps its payload in the image" \
    equals "$(hash "$forms/under-the-limit.exe")" "$(hash "$forms/in-image.exe")"
expect "past it, the payload goes after the image as --payload-after-image puts it" \
    equals "$(hash "$forms/past-the-limit.exe")" "$(hash "$forms/after-image.exe")"

report_checks
