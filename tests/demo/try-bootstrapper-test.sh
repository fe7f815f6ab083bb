#!/usr/bin/env bash
# scripts/try-bootstrapper, the README's command for any bootstrapper, on a copy of the demo's:
# it makes its own Wine session on the test's display, finds the front-end as the first window
# that is not the splash (no class given) and saves both screenshots and the output beside the
# copy, each screenshot the size of its window; the same with the payload after the image.
# Ends with "N passed, M failed".
# Usage: try-bootstrapper-test.sh BUILD_DIR
set -uo pipefail
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/tools/checks.sh"

work=$(mktemp -d "$build/try-bootstrapper.XXXXXX")
trap 'rm -rf "$work"' EXIT
png_size() { python3 -c 'import struct, sys; d = open(sys.argv[1], "rb").read(24)
print("%dx%d" % struct.unpack(">II", d[16:24]) if d[:8] == b"\x89PNG\r\n\x1a\n" else "not a PNG")' "$1"; }

# The demo's bootstrapper as the build wrote it, and the same archives with the payload after
# the image, as make-installer writes a product too large for an image.
mkdir -p "$work/in-image" "$work/after-image"
cp "$build/demo/bootstrapper.exe" "$work/in-image/My Setup.exe"
splash=$(sed -n 's/^BRELOX_SPLASH_ARCHIVE:INTERNAL=//p' "$build/CMakeCache.txt")
PYTHONPATH="$root/scripts" python3 -m packing.installer --stub "$build/brelox-stub.exe" \
    --payload-archive "$build/demo/demo-payload.7z" --splash-archive "$splash" \
    --identity-file "$build/embedded/identity.txt" --payload-after-image "$work/after-image/My Setup.exe"

for form in in-image after-image; do
    echo "== the payload ${form/-/ the }"
    output=$(bash "$root/scripts/try-bootstrapper" --build "$build" "$work/$form/My Setup.exe" /try "two words" 2>&1)
    status=$?
    echo "$output"
    expect "exit code 0" equals "$status" 0
    expect "the bootstrapper's output shown" contains "$output" "tmpPath="
    expect "its exit code shown" contains "$output" "== exit code: 0"
    expect "the output saved beside the screenshots" contains "$(cat "$work/$form/stdout.txt")" "tmpPath="
    expect "a splash screenshot the splash window's size (the default 670x356 bitmap framed)" \
        equals "$(png_size "$work/$form/splash.png")" "672x420"
    expect "a front-end screenshot the demo front-end window's size" \
        equals "$(png_size "$work/$form/front-end.png")" "560x300"
    expect "no screenshot missed" lacks "$output" "no screenshot"
done

report_checks
