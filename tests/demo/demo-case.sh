#!/usr/bin/env bash
# One case of the demo, run through scripts/run-demo inside the test's Wine session, on a copy
# of the build's demo bootstrapper in a folder of the test's own.
#   silent         "/S": exit code 0, the front-end's screenshot, no splash screenshot taken
#                  and an earlier one left as it was
#   broken_splash  a splash archive whose start header is zeroed: the "Installer error" box's
#                  text is printed, OK pressed, and the demo ends with a code other than 0
# Usage: demo-case.sh CASE BUILD_DIR SPLASH_ARCHIVE
set -euo pipefail
case_name=$1
build=$(cd "$2" && pwd)
splash_archive=$3
root=$(cd "$(dirname "$0")/../.." && pwd)

work=$(mktemp -d "$build/demo-case.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/demo"
ln -s "$build/tools" "$work/tools"
cp "$build/demo/bootstrapper.exe" "$work/demo/bootstrapper.exe"

fail() { echo "FAILED: $*" >&2; exit 1; }

case "$case_name" in
silent)
    printf 'an earlier screenshot' > "$work/demo/splash.png"
    set +e
    bash "$root/scripts/run-demo" "$work" /S "an argument" > "$work/out.txt" 2>&1
    code=$?
    set -e
    cat "$work/out.txt"
    [ "$code" -eq 0 ] || fail "exit code $code"
    [ -s "$work/demo/front-end.png" ] || fail "no screenshot of the front-end"
    grep -q 'no screenshot' "$work/out.txt" && fail "a screenshot was missed"
    [ "$(cat "$work/demo/splash.png")" = 'an earlier screenshot' ] || fail "the earlier splash screenshot changed"
    [ ! -e "$work/demo/splash.bmp" ] || fail "a splash was captured in silent mode"
    ;;
broken_splash)
    # The archive's bytes stand in the executable as they are: zero its start header there.
    python3 - "$work/demo/bootstrapper.exe" "$splash_archive" <<'PY'
import sys
exe_path, archive_path = sys.argv[1], sys.argv[2]
exe = open(exe_path, 'rb').read()
archive = open(archive_path, 'rb').read()
if exe.count(archive) != 1:
    sys.exit('the splash archive is not in the executable exactly once')
at = exe.index(archive)
open(exe_path, 'wb').write(exe[:at] + bytes(32) + exe[at + 32:])
PY
    set +e
    bash "$root/scripts/run-demo" "$work" > "$work/out.txt" 2>&1
    code=$?
    set -e
    cat "$work/out.txt"
    [ "$code" -ne 0 ] || fail "exit code 0 after an error box"
    grep -qx '== error box (OK pressed): Failed read archive data, maybe file is corrupted' "$work/out.txt" ||
        fail "the error box's text was not printed"
    ;;
*)
    fail "unknown case $case_name"
    ;;
esac
echo "passed: $case_name"
