#!/usr/bin/env bash
# A DLL planted next to the executable in a "Downloads" folder, named after one that user32
# loads on the bootstrapper's behalf when the splash window is made (uxtheme.dll), with Wine
# told to prefer a native DLL of that name wherever the search finds one. The control, the
# same code without the DLL search restriction, shows that the planted DLL would be loaded.
#   bash planted-dll.sh BUILDDIR      (inside a Wine session)
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
run() { # run NAME EXECUTABLE EXPECTED(loaded|not loaded)
    local name=$1 executable=$2 expected=$3 dir="$work/$1"
    mkdir -p "$dir/Downloads" "$dir/temp"
    cp "$executable" "$dir/Downloads/Brelox Setup.exe"
    cp "$build/tools/planted_dll/planted.dll" "$dir/Downloads/uxtheme.dll"
    local temp="Z:${dir//\//\\}\\temp" status=0
    (cd "$dir" && TMP="$temp" TEMP="$temp" WINEDLLOVERRIDES="uxtheme=n,b${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}" \
        timeout 60 wine "$dir/Downloads/Brelox Setup.exe" > "$dir/stdout" 2> "$dir/stderr") || status=$?
    local loaded="not loaded"
    [ -e "$dir/Downloads/uxtheme.dll.loaded" ] && loaded="loaded"
    local left
    left=$(ls -A "$dir/temp")
    printf '%-48s exit %s, planted uxtheme.dll %s, left in TMP: %s\n' "$name" "$status" "$loaded" "${left:-nothing}"
    if [ "$status" != 0 ] || [ "$loaded" != "$expected" ] || [ -n "$left" ]; then
        echo "    expected: exit 0, planted uxtheme.dll $expected, nothing left"
        failed=1
    fi
}
run control-without-restriction "$build/tools/unrestricted_bootstrapper/bootstrapper.exe" loaded
run bootstrapper "$build/bootstrapper.exe" "not loaded"
exit $failed
