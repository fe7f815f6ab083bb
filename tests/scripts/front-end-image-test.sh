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

# Each row: the front-end's executable (BITS/LEVEL made here, or a path) | what the tools say
# ("accepted", or the words of the refusal).
rows=(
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
    if [ "$executable" = "${executable#/}" ]; then
        bash "$root/tests/tools/make-front-end-image.sh" "$case/frontend/InstallerGUI.exe" "${executable%/*}" "${executable#*/}"
    elif [ -f "$executable" ]; then
        cp "$executable" "$case/frontend/InstallerGUI.exe"
    else
        expect "$name: the build made it" false
        continue
    fi
    printf '[Installer]\r\n' > "$case/frontend/settings.ini"
    # The same front-end packed by hand, for check-payload alone.
    (cd "$case/frontend" && 7zz a -t7z -bd -bso0 -bsp0 "$case/by-hand.7z" InstallerGUI.exe settings.ini)

    for tool in make-payload check-payload make-installer; do
        case $tool in
            make-payload) output=$(bash "$root/scripts/make-payload" "$case/frontend" "$scratch/product" \
                                       "$case/out/payload.7z" 2>&1) ;;
            check-payload) output=$(bash "$root/scripts/check-payload" "$case/by-hand.7z" 2>&1) ;;
            make-installer) output=$(bash "$root/scripts/make-installer" --stub "$build/brelox-stub.exe" \
                                         --front-end "$case/frontend" --product "$scratch/product" \
                                         --splash "$build/embedded/default/splash.7z" "$case/out/setup.exe" 2>&1) ;;
        esac
        status=$?
        if [ "$expected" = accepted ]; then
            expect "$tool: accepted" equals "$status" 0 || echo "$output"
            expect "$tool: nothing about the front-end's start" lacks "$output" "Windows refuses"
        else
            refusal=$(grep -F "$tool: InstallerGUI.exe " <<<"$output")
            expect "$tool: refused, exit code 1" equals "$status" 1
            expect "$tool: one line names the problem" equals "$(wc -l <<<"$refusal")" 1
            expect "$tool: ... and the fix" contains "$refusal" "InstallerGUI.exe $expected"
            [ "$tool" = check-payload ] ||
                expect "$tool: nothing written" equals "$(ls -A "$case/out")" ""
        fi
    done
done

report_checks
