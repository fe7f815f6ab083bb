#!/usr/bin/env bash
# The packers on inputs as people and attackers make them, natively:
#   - lists of front-end files as Windows editors save them (byte-order mark, CR LF), and lists
#     that name a file twice, a file the front-end folder lacks, a '#' line, or are not UTF-8,
#     given to make-installer, make-payload and check-payload; the identity file the build
#     writes, saved the same way;
#   - crafted front-ends: a resource tree whose entries share subtables, a resource section with
#     a VirtualSize of 4 GiB, 30,000 entries sharing one long name or named in a run of long
#     names that overlap, resources sharing one data entry; each read with bounded memory (the
#     address space limited to 1 GiB) and refused or packed with at most one line, never a
#     traceback; and the resource reader's bounds on entries and bytes, reached with them set low;
#   - a splash bitmap whose header promises 60000x60000 pixels in 118 bytes;
#   - an output that differs from an input folder only in letter case, and a front-end and a
#     product folder that contain one another but for letter case, on a file system that folds
#     case (a vfat image, mounted by the kernel or by fusefat; skipped where neither can).
# Ends with "N passed, M failed".
#
# Usage: packing-robustness-test.sh BUILD_DIR
set -uo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
mounted=
cleanup() {
    if [ -n "$mounted" ]; then
        fusermount -u "$mounted" 2>/dev/null || umount "$mounted" 2>/dev/null
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT

source "$root/tests/tools/checks.sh"

inputs="$scratch/inputs"
mkdir -p "$inputs/frontend" "$inputs/product"
cp "$build/tools/standin_frontend/InstallerGUI.exe" "$inputs/frontend/"
printf '[Installer]\r\n' > "$inputs/frontend/settings.ini"
printf 'The manual.\n' > "$inputs/product/manual.txt"
python3 "$root/embedded/make-splash-bitmap.py" "$inputs/splash.bmp"

make_installer() { # LIST OUT [OPTIONS...]
    local list=$1 out=$2
    shift 2
    bash "$root/scripts/make-installer" --stub "$build/brelox-stub.exe" --front-end "$inputs/frontend" \
        --product "$inputs/product" --splash "$inputs/splash.bmp" --front-end-files "$list" "$@" "$out" 2>&1
}

echo "== lists as editors write them"
out="$scratch/out"
# The front-end and product packed by hand, for check-payload, which sees no folders.
(cd "$inputs/frontend" && 7zz a -t7z -bd -bso0 -bsp0 "$scratch/by-hand.7z" . && cd "$inputs/product" &&
    7zz a -t7z -bd -bso0 -bsp0 "$scratch/by-hand.7z" .) >/dev/null
# what | the list's bytes (printf format) | expected of the packers: "accepted" or the refusal's
# words | expected of check-payload, where it differs: "warning:WORDS"
rows=(
    "byte-order mark and CR LF, as Notepad saves it|\xef\xbb\xbfInstallerGUI.exe\r\nsettings.ini\r\n|accepted"
    "a name twice, once in capitals|InstallerGUI.exe\nsettings.ini\nSETTINGS.INI\n|SETTINGS.INI: the same name as row 2 once A-Z are lowercased"
    "a name the front-end folder lacks|InstallerGUI.exe\nsettings.ini\nlang/en.qm\n|names 1 file that the front-end folder does not hold: lang/en.qm|warning:1 listed front-end file missing from the payload: lang/en.qm"
    "a '#' line|# the Zoe front-end\nInstallerGUI.exe\nsettings.ini\n|(a line starting with '#' is a name, not a comment: the list has no comments)|warning:1 listed front-end file missing from the payload: # the Zoe front-end"
    "a list that is not UTF-8|InstallerGUI.exe\nsettings.ini\nna\xefve.txt\n|is not UTF-8 text"
)
for row in "${rows[@]}"; do
    IFS='|' read -r what bytes expected_of_packers expected_of_check <<<"$row"
    echo "-- $what"
    rm -rf "$out" && mkdir -p "$out"
    # shellcheck disable=SC2059 # the row is the format
    printf "$bytes" > "$scratch/list.txt"
    for tool in make-installer make-payload check-payload; do
        expected=$expected_of_packers
        [ $tool = check-payload ] && expected=${expected_of_check:-$expected_of_packers}
        case $tool in
            make-installer) output=$(make_installer "$scratch/list.txt" "$out/setup.exe") ;;
            make-payload) output=$(bash "$root/scripts/make-payload" --front-end-files "$scratch/list.txt" \
                                       "$inputs/frontend" "$inputs/product" "$out/payload.7z" 2>&1) ;;
            check-payload) output=$(bash "$root/scripts/check-payload" --front-end-files "$scratch/list.txt" \
                                        "$scratch/by-hand.7z" 2>&1) ;;
        esac
        status=$?
        expect "$tool: no traceback" lacks "$output" Traceback
        if [ "$expected" = accepted ]; then
            expect "$tool: accepted" equals "$status" 0 || echo "$output"
        elif [ "${expected#warning:}" != "$expected" ]; then
            expect "$tool: accepted" equals "$status" 0 || echo "$output"
            expect "$tool: with a warning" contains "$output" "warning: ${expected#warning:}"
        else
            expect "$tool: refused" equals "$status" 1
            expect "$tool: in one line naming the list" equals "$(grep -cF -- "$expected" <<<"$output")" 1 ||
                echo "$output"
            expect "$tool: ... and its option" contains "$output" "$tool: --front-end-files: $scratch/list.txt"
            expect "$tool: nothing written" equals "$(ls -A "$out")" ""
        fi
    done
done
printf '\xef\xbb\xbfInstallerGUI.exe\r\nsettings.ini\r\n' > "$scratch/list.txt"
rm -rf "$out" && mkdir -p "$out"
make_installer "$scratch/list.txt" "$out/setup.exe" >/dev/null
carried=$(PYTHONPATH="$root/scripts" python3 -c '
import sys
from packing import pe_image, resource_section
data = open(sys.argv[1], "rb").read()
image = pe_image.Image(data)
for resource in resource_section.read_resources(image.resource_bytes(data), image.resources.virtual_address):
    if resource.name == "FRONTENDFILES":
        print(resource.data.decode("utf-16-le"), end="")' "$out/setup.exe")
expect "the installer carries the names without the mark or CR" equals "$carried" \
    "$(printf 'FRONTENDFILES 1 2\nInstallerGUI.exe\nsettings.ini')"

echo "== the identity file, saved with a byte-order mark and CR LF"
printf '\xef\xbb\xbfFileVersion=2.4.0.117\r\nProductName=Zo\xc3\xab Studio\r\nIcon=\r\n' > "$scratch/identity.txt"
identity=$(PYTHONPATH="$root/scripts" python3 -c '
import argparse, sys
from packing import installer
options = argparse.Namespace(version=None, product_name=None, icon="x")
installer.read_identity_file(sys.argv[1], options)
print(repr((options.version, options.product_name, options.icon)))' "$scratch/identity.txt")
expect "every key read, no mark or CR kept" equals "$identity" "('2.4.0.117', 'Zoë Studio', None)"

echo "== crafted front-ends, read with bounded memory"
# what | crafted kind | expected: "accepted" or the refusal's words
rows=(
    "a resource tree that shares its subtables|shared-subtables|its resource section is malformed: a resource directory is reached twice"
    "a resource section with a VirtualSize of 4 GiB|huge-virtual-size|accepted"
    "30,000 language entries sharing one name of 65,535 characters|shared-name|accepted"
    "30,000 language entries named in one run of overlapping names|overlapping-names|its resource section is malformed: its resources' names and data come to more than the 431616 bytes of the section"
    "8 resources sharing one data entry, 8 times the section|shared-data|its resource section is malformed: its resources' names and data come to more than the 40960 bytes of the section"
)
for row in "${rows[@]}"; do
    IFS='|' read -r what kind expected <<<"$row"
    echo "-- $what"
    crafted="$scratch/crafted"
    rm -rf "$crafted" "$out" && mkdir -p "$crafted" "$out"
    python3 "$root/tests/scripts/craft-front-end.py" "$kind" "$crafted/InstallerGUI.exe"
    (cd "$crafted" && 7zz a -t7z -bd -bso0 -bsp0 "$scratch/crafted.7z" InstallerGUI.exe) >/dev/null
    printf 'InstallerGUI.exe\n' > "$scratch/crafted-list.txt"
    for tool in make-payload check-payload; do
        if [ $tool = make-payload ]; then
            output=$( (ulimit -v $((1 << 20)); bash "$root/scripts/make-payload" --front-end-files \
                "$scratch/crafted-list.txt" "$crafted" "$inputs/product" "$out/payload.7z") 2>&1)
        else
            output=$( (ulimit -v $((1 << 20)); bash "$root/scripts/check-payload" --front-end-files \
                "$scratch/crafted-list.txt" "$scratch/crafted.7z") 2>&1)
        fi
        status=$?
        expect "$tool: no traceback, no running out of memory" eval \
            'lacks "$output" Traceback && lacks "$output" MemoryError && lacks "$output" "ran out of memory"'
        if [ "$expected" = accepted ]; then
            expect "$tool: accepted" equals "$status" 0 || echo "$output"
        else
            expect "$tool: refused in one line" equals "$(grep -cF -- "$expected" <<<"$output")" 1 || echo "$output"
            expect "$tool: exit code 1" equals "$status" 1
        fi
    done
done

echo "== the resource reader's bounds, set low"
# read_resources LIMITS on a crafted front-end's resource section: how many resources it read,
# or its refusal.
read_resources() { # KIND LIMITS
    python3 "$root/tests/scripts/craft-front-end.py" "$1" "$scratch/bounds.exe"
    PYTHONPATH="$root/scripts" python3 -c '
import struct, sys
from packing import resource_section
data = open(sys.argv[1], "rb").read()
(header,) = struct.unpack_from("<I", data, 0x3C)
(optional_size,) = struct.unpack_from("<H", data, header + 20)
_, rva, raw_size, raw_offset = struct.unpack_from("<8x4I", data, header + 24 + optional_size)
try:
    resources = resource_section.read_resources(data[raw_offset:raw_offset + raw_size], rva,
                                                **eval("dict(%s)" % sys.argv[2]))
    print("%d resources" % len(resources))
except resource_section.MalformedSection as problem:
    print(problem)' "$scratch/bounds.exe" "$2"
}
# kind | limits | what the reader says. shared-name: 30,002 entries (the root's, the type's and
# 30,000 languages), one name of 2 + 131,070 bytes; shared-data: 8 resources of 40,000 bytes.
rows=(
    "shared-name|max_entries=30002|30000 resources"
    "shared-name|max_entries=30001|more than 30001 resource directory entries"
    "shared-name|max_bytes=131072|30000 resources"
    "shared-name|max_bytes=131071|its resources' names and data come to more than the 131071 bytes of the section"
    "shared-data|max_bytes=320000|8 resources"
    "shared-data|max_bytes=319999|its resources' names and data come to more than the 319999 bytes of the section"
)
for row in "${rows[@]}"; do
    IFS='|' read -r kind limits expected <<<"$row"
    expect "$kind with $limits: $expected" equals "$(read_resources "$kind" "$limits" 2>&1)" "$expected"
done

echo "== a splash whose header promises pixels the file does not hold"
python3 -c 'import struct, sys
header = struct.pack("<IiiHHIIiiII", 40, 60000, 60000, 1, 24, 0, 0, 2835, 2835, 0, 0)
data = header + bytes(118 - 14 - len(header))
sys.stdout.buffer.write(b"BM" + struct.pack("<IHHI", 14 + len(data), 0, 0, 54) + data)' > "$scratch/promise.bmp"
expect "the bitmap is 118 bytes" equals "$(stat -c %s "$scratch/promise.bmp")" 118
rm -rf "$out" && mkdir -p "$out"
printf 'InstallerGUI.exe\nsettings.ini\n' > "$scratch/list.txt"
output=$(bash "$root/scripts/make-installer" --stub "$build/brelox-stub.exe" --front-end "$inputs/frontend" \
    --product "$inputs/product" --splash "$scratch/promise.bmp" --front-end-files "$scratch/list.txt" \
    "$out/setup.exe" 2>&1)
expect "refused" equals "$?" 1
expect "  in one line that says what the header promises" equals "$(grep -cF \
    "is neither a 7z archive nor a Windows bitmap: its header promises 60000x60000 pixels" <<<"$output")" 1 ||
    echo "$output"
expect "  nothing written" equals "$(ls -A "$out")" ""

echo "== an output inside an input folder whose name differs only in case"
image="$scratch/vfat.img"
mountpoint="$scratch/vfat"
mkdir -p "$mountpoint"
how=
if command -v mkfs.vfat >/dev/null && truncate -s 16M "$image" && mkfs.vfat "$image" >/dev/null 2>&1; then
    if mount -o loop "$image" "$mountpoint" 2>/dev/null; then
        how="mounted by the kernel"
    elif command -v fusefat >/dev/null && fusefat -o rw+ "$image" "$mountpoint" >/dev/null 2>&1; then
        how="mounted by fusefat"
    fi
fi
if [ -z "$how" ]; then
    echo "SKIPPED  case folding: no vfat image could be made and mounted here (mkfs.vfat, a loop mount of vfat or fusefat)"
else
    mounted=$mountpoint
    echo "        the vfat image $how"
    mkdir -p "$mountpoint/Zoe/Product"
    cp -r "$inputs/frontend" "$mountpoint/Zoe/Frontend"
    cp "$inputs/product/manual.txt" "$mountpoint/Zoe/Product/"
    expect "the file system folds case" test -d "$mountpoint/zoe/product"
    for tool in make-installer make-payload; do
        if [ $tool = make-installer ]; then
            output=$(bash "$root/scripts/make-installer" --stub "$build/brelox-stub.exe" \
                --front-end "$mountpoint/Zoe/Frontend" --product "$mountpoint/Zoe/Product" \
                --splash "$inputs/splash.bmp" --front-end-files "$scratch/list.txt" "$mountpoint/zoe/PRODUCT/setup.exe" 2>&1)
        else
            output=$(bash "$root/scripts/make-payload" --front-end-files "$scratch/list.txt" "$mountpoint/Zoe/Frontend" \
                "$mountpoint/Zoe/Product" "$mountpoint/zoe/PRODUCT/payload.7z" 2>&1)
        fi
        expect "$tool: refused" equals "$?" 1 || echo "$output"
        inside_words="lies inside the --product folder"
        [ $tool = make-installer ] || inside_words="must not lie inside the front-end or product folder"
        expect "$tool: as inside the product folder" contains "$output" "$inside_words"
        expect "$tool: nothing written there" equals "$(ls -A "$mountpoint/Zoe/Product")" manual.txt
    done
    # Folders that contain one another but for the letters' case: the product folder inside the
    # front-end's, and the front-end folder itself named again.
    mkdir -p "$mountpoint/Zoe/Frontend/Product"
    cp "$inputs/product/manual.txt" "$mountpoint/Zoe/Frontend/Product/"
    for product in "$mountpoint/zoe/FRONTEND/Product" "$mountpoint/ZOE/frontend"; do
        for tool in make-installer make-payload; do
            rm -rf "$out" && mkdir -p "$out"
            if [ $tool = make-installer ]; then
                output=$(bash "$root/scripts/make-installer" --stub "$build/brelox-stub.exe" \
                    --front-end "$mountpoint/Zoe/Frontend" --product "$product" --splash "$inputs/splash.bmp" \
                    --front-end-files "$scratch/list.txt" "$out/setup.exe" 2>&1)
            else
                output=$(bash "$root/scripts/make-payload" --front-end-files "$scratch/list.txt" \
                    "$mountpoint/Zoe/Frontend" "$product" "$out/payload.7z" 2>&1)
            fi
            expect "$tool, product ${product#"$mountpoint/"}: refused" equals "$?" 1
            expect "  as folders that contain one another" equals \
                "$(grep -cF "$tool: the front-end and product folders must not contain one another" <<<"$output")" 1 ||
                echo "$output"
            expect "  nothing written" equals "$(ls -A "$out")" ""
        done
    done
    rm -rf "$mountpoint/Zoe/Frontend/Product"
    cp "$inputs/splash.bmp" "$mountpoint/Zoe/splash.bmp"
    output=$(bash "$root/scripts/make-installer" --stub "$build/brelox-stub.exe" --front-end "$inputs/frontend" \
        --product "$inputs/product" --splash "$mountpoint/Zoe/splash.bmp" --front-end-files "$scratch/list.txt" \
        "$mountpoint/zoe/SPLASH.BMP" 2>&1)
    expect "an output that is the splash but for case: refused" contains "$output" "is the --splash file"
    expect "  the splash untouched" cmp -s "$mountpoint/Zoe/splash.bmp" "$inputs/splash.bmp"
fi

report_checks
