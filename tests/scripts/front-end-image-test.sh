#!/usr/bin/env bash
# make-payload, check-payload and make-installer on front-ends that Windows would or would not
# start from the bootstrapper (which runs asInvoker and never elevates what it starts): a table
# of executables made here by the MinGW tools, one file that is no executable, and the build's
# own front-ends. A refusal is one line naming the problem; an accepted front-end packs. Ends
# with "N passed, M failed".
#
# Usage: front-end-image-test.sh BUILD_DIR
set -uo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

source "$root/tests/tools/checks.sh"

mkdir -p "$scratch/product"
printf 'The manual.\n' > "$scratch/product/manual.txt"
printf 'BM not an executable at all\n' > "$scratch/not-a-program.exe"

# Each row: the front-end's executable (BITS/LEVEL made here: BITS 32, 64, 64-dll, or arm64 for
# a 64-bit image marked for ARM64; external/LEVEL for one without a manifest of its own beside
# an InstallerGUI.exe.manifest asking for LEVEL; cut:PATH for the first 4 KiB of PATH; or a
# path) | what the tools say ("accepted", or the words of the refusal).
rows=(
    "64-dll/asInvoker|is a DLL, not a program (its headers mark it IMAGE_FILE_DLL)"
    "cut:$build/tools/standin_frontend/InstallerGUI.exe|is cut short: its headers and sections take"
    "arm64/none|is a program for ARM64 (machine 0xAA64)"
    "arm64/asInvoker|is a program for ARM64 (machine 0xAA64)"
    "external/requireAdministrator|manifest beside it, InstallerGUI.exe.manifest, asks for requireAdministrator"
    "external/highestAvailable|manifest beside it, InstallerGUI.exe.manifest, asks for highestAvailable"
    "external/asInvoker|accepted"
    "64/asInvoker|accepted"
    "64/none|accepted"
    "64/requireAdministrator|asks for requireAdministrator in its manifest"
    "64/highestAvailable|asks for highestAvailable in its manifest"
    "32/asInvoker|accepted"
    "32/none|is a 32-bit program with no requestedExecutionLevel in a manifest"
    "32/unnamed|is a 32-bit program with no requestedExecutionLevel in a manifest"
    "$scratch/not-a-program.exe|is not a Windows executable (no MZ header)"
    "$build/tools/standin_frontend/InstallerGUI.exe|accepted"
    "$build/embedded/default/payload/InstallerGUI.exe|accepted"
    "$(ls "$build"/demo/frontend/*.exe 2>/dev/null | head -n 1)|accepted"
)

for row in "${rows[@]}"; do
    executable=${row%%|*} expected=${row#*|}
    name=$(basename "$executable")
    [ "$executable" = "${executable#/}" ] || name=${executable#"$build/"}
    echo "== $name: $expected"
    case=$scratch/case
    rm -rf "$case" && mkdir -p "$case/frontend" "$case/out"
    printf 'InstallerGUI.exe\nsettings.ini\n' > "$case/list.txt"
    made="$case/frontend/InstallerGUI.exe"
    if [ "${executable%%:*}" = cut ]; then
        head -c 4096 "${executable#cut:}" > "$made"
    elif [ "${executable%%/*}" = arm64 ]; then
        bash "$root/tests/tools/make-front-end-image.sh" "$made" 64 "${executable#*/}"
        # IMAGE_FILE_MACHINE_ARM64 in the COFF header, right after "PE\0\0".
        header=$(od -An -tu4 -j60 -N4 "$made" | tr -d ' ')
        printf '\x64\xaa' | dd of="$made" bs=1 seek=$((header + 4)) conv=notrunc status=none
    elif [ "${executable%%/*}" = external ]; then
        bash "$root/tests/tools/make-front-end-image.sh" "$made" 64 none
        bash "$root/tests/tools/make-front-end-image.sh" "$case/with-manifest.exe" 64 "${executable#*/}"
        # The manifest the image builder embeds, written beside the program instead.
        python3 -c 'import sys
data = open(sys.argv[1], "rb").read()
sys.stdout.buffer.write(data[data.index(b"<?xml"):data.index(b"</assembly>") + len(b"</assembly>")])' \
            "$case/with-manifest.exe" > "$case/frontend/InstallerGUI.exe.manifest"
        printf 'InstallerGUI.exe.manifest\n' >> "$case/list.txt"
    elif [ "$executable" = "${executable#/}" ]; then
        bash "$root/tests/tools/make-front-end-image.sh" "$made" "${executable%/*}" "${executable#*/}"
    elif [ -f "$executable" ]; then
        cp "$executable" "$case/frontend/InstallerGUI.exe"
    else
        expect "$name: the build made it" false
        continue
    fi
    printf '[Installer]\r\n' > "$case/frontend/settings.ini"
    # The same front-end packed by hand, for check-payload alone.
    (cd "$case/frontend" && 7zz a -t7z -bd -bso0 -bsp0 "$case/by-hand.7z" .)

    for tool in make-payload check-payload make-installer; do
        case $tool in
            make-payload) output=$(bash "$root/scripts/make-payload" --front-end-files "$case/list.txt" \
                                       "$case/frontend" "$scratch/product" "$case/out/payload.7z" 2>&1) ;;
            check-payload) output=$(bash "$root/scripts/check-payload" --front-end-files "$case/list.txt" \
                                        "$case/by-hand.7z" 2>&1) ;;
            make-installer) output=$(bash "$root/scripts/make-installer" --stub "$build/brelox-stub.exe" \
                                         --front-end-files "$case/list.txt" \
                                         --front-end "$case/frontend" --product "$scratch/product" \
                                         --splash "$build/embedded/default/splash.7z" "$case/out/setup.exe" 2>&1) ;;
        esac
        status=$?
        if [ "$expected" = accepted ]; then
            expect "$tool: accepted" equals "$status" 0 || echo "$output"
            expect "$tool: nothing about the front-end's start" lacks "$output" "Windows refuses"
        else
            refusal=$(grep -F "$tool: InstallerGUI.exe" <<<"$output")
            expect "$tool: refused, exit code 1" equals "$status" 1
            # Counted by grep, which counts no line as 0 (a here-string of nothing is one line).
            expect "$tool: one line names the problem" equals "$(grep -cF "$tool: InstallerGUI.exe" <<<"$output")" 1 ||
                echo "$output"
            expect "$tool: ... and the fix" contains "$refusal" "$expected"
            [ "$tool" = check-payload ] ||
                expect "$tool: nothing written" equals "$(ls -A "$case/out")" ""
        fi
    done
done

report_checks
