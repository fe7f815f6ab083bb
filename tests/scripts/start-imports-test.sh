#!/usr/bin/env bash
# The DLLs a front-end imports at start, against the list of front-end files: a front-end built
# here with MinGW whose InstallerGUI.exe imports ZoeRender.dll, which imports ZoeCore.dll (its
# exit code, 42, comes from them). make-payload, make-installer and check-payload refuse a DLL
# imported at start that is neither listed nor Windows' own, naming it with its importer; they
# only warn about a delay-loaded one; the installer of the fully listed front-end starts it
# under Wine. The import tables' bounds are reached with limits set low. Runs inside a Wine
# session. Ends with "N passed, M failed".
#
# Usage: start-imports-test.sh BUILD_DIR
set -uo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
sources="$root/tests/scripts/start-imports"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

source "$root/tests/tools/checks.sh"

echo "== the front-end and its DLLs, built with MinGW"
fixtures="$scratch/fixtures"
mkdir -p "$fixtures"
cc=x86_64-w64-mingw32-gcc
(
    set -e
    cd "$fixtures"
    $cc -shared -o ZoeCore.dll "$sources/zoe_core.c" -Wl,--out-implib,libzoecore.a
    $cc -shared -o ZoeRender.dll "$sources/zoe_render.c" -L. -lzoecore -Wl,--out-implib,libzoerender.a
    $cc -mwindows -o InstallerGUI.exe "$sources/front_end.c" -L. -lzoerender
    # The same front-end with ZoeRender.dll delay-loaded, through a delay-import library.
    printf 'LIBRARY ZoeRender.dll\nEXPORTS\nzoeRenderValue\n' > zoerender.def
    x86_64-w64-mingw32-dlltool -d zoerender.def -y libzoerender-delay.a -D ZoeRender.dll
    $cc -mwindows -o delayed.exe "$sources/front_end.c" -L. -lzoerender-delay -ldelayimp
    # GNU ld links the delay-load descriptor in but leaves the delay-import data directory
    # empty, where Microsoft's linker fills it: point it at the descriptor, as that one would.
    descriptor=$(x86_64-w64-mingw32-nm delayed.exe | sed -n 's/^\([0-9a-f]*\) T __DELAY_IMPORT_DESCRIPTOR_.*/\1/p')
    python3 "$root/tests/scripts/set-delay-import-directory.py" delayed.exe "$descriptor"
    # DLLs Windows would not load: one that is no image at all, one cut short.
    mkdir not-an-image cut
    printf 'MZ, and nothing of an image after it: no PE header where the DOS header would point\n' \
        > not-an-image/ZoeRender.dll
    cp not-an-image/ZoeRender.dll not-an-image/ZoeExtra.dll
    head -c 4096 ZoeCore.dll > cut/ZoeCore.dll
)
expect "the fixtures are built" test -f "$fixtures/delayed.exe"

python3 "$root/embedded/make-splash-bitmap.py" "$scratch/splash.bmp"

# front_end FOLDER EXECUTABLE FILES...: a front-end folder with EXECUTABLE as InstallerGUI.exe.
front_end() {
    local folder=$1 executable=$2
    shift 2
    rm -rf "$folder" && mkdir -p "$folder"
    cp "$fixtures/$executable" "$folder/InstallerGUI.exe"
    for file in "$@"; do cp "$fixtures/$file" "$folder/"; done
}

# Each row: what | InstallerGUI.exe | other front-end files | product files | listed (- for the
# stub's own list) | expected: "accepted", "warning:WORDS" or the refusal's WORDS | what
# check-payload expects of the payload of both folders, where it differs (it sees no folders).
rows=(
    "the DLLs moved to the product, as the old advice told|InstallerGUI.exe||ZoeRender.dll ZoeCore.dll|InstallerGUI.exe|InstallerGUI.exe imports ZoeRender.dll, which is neither on the list of front-end files nor one of Windows' own DLLs"
    "the same with the stub's own list|InstallerGUI.exe||ZoeRender.dll ZoeCore.dll|-|InstallerGUI.exe imports ZoeRender.dll, which is neither"
    "the DLLs in the front-end folder, unlisted|InstallerGUI.exe|ZoeRender.dll ZoeCore.dll||InstallerGUI.exe|Loaded at start (the front-end imports them): name ZoeCore.dll, ZoeRender.dll in|InstallerGUI.exe imports ZoeRender.dll, which is neither"
    "the second DLL of the chain unlisted|InstallerGUI.exe|ZoeRender.dll ZoeCore.dll||InstallerGUI.exe ZoeRender.dll|InstallerGUI.exe -> ZoeRender.dll imports ZoeCore.dll, which is neither"
    "the second DLL listed, but in the product|InstallerGUI.exe|ZoeRender.dll|ZoeCore.dll|InstallerGUI.exe ZoeRender.dll ZoeCore.dll|InstallerGUI.exe -> ZoeRender.dll imports ZoeCore.dll, which is on the list of front-end files but not in the front-end folder|accepted"
    "ZoeRender.dll no Windows image|InstallerGUI.exe|not-an-image/ZoeRender.dll ZoeCore.dll||InstallerGUI.exe ZoeRender.dll ZoeCore.dll|InstallerGUI.exe imports ZoeRender.dll, which is not a valid Windows image (no PE header): Windows would not load it"
    "ZoeCore.dll cut short|InstallerGUI.exe|ZoeRender.dll cut/ZoeCore.dll||InstallerGUI.exe ZoeRender.dll ZoeCore.dll|InstallerGUI.exe -> ZoeRender.dll imports ZoeCore.dll, which is not a valid Windows image (cut short: its headers and sections take"
    "a listed DLL that nothing imports, no image|InstallerGUI.exe|ZoeRender.dll ZoeCore.dll not-an-image/ZoeExtra.dll||InstallerGUI.exe ZoeRender.dll ZoeCore.dll ZoeExtra.dll|accepted"
    "every DLL listed|InstallerGUI.exe|ZoeRender.dll ZoeCore.dll||InstallerGUI.exe ZoeRender.dll ZoeCore.dll|accepted"
    "ZoeRender.dll delay-loaded, in the product|delayed.exe||ZoeRender.dll ZoeCore.dll|InstallerGUI.exe|warning:InstallerGUI.exe delay-loads ZoeRender.dll, which is neither on the list"
)

for row in "${rows[@]}"; do
    IFS='|' read -r what executable others products listed expected_by_folders by_payload <<<"$row"
    echo "== $what"
    case=$scratch/case
    rm -rf "$case" && mkdir -p "$case/out"
    # shellcheck disable=SC2086 # the file columns are lists of names
    front_end "$case/frontend" "$executable" $others
    mkdir -p "$case/product"
    printf 'The manual.\n' > "$case/product/manual.txt"
    for file in $products; do cp "$fixtures/$file" "$case/product/"; done
    list_options=()
    if [ "$listed" != - ]; then
        tr ' ' '\n' <<<"$listed" > "$case/list.txt"
        list_options=(--front-end-files "$case/list.txt")
    fi
    # The payload packed by hand, the product's files beside the front-end's, for check-payload.
    (cd "$case/frontend" && 7zz a -t7z -bd -bso0 -bsp0 "$case/by-hand.7z" .) >/dev/null
    (cd "$case/product" && 7zz a -t7z -bd -bso0 -bsp0 "$case/by-hand.7z" .) >/dev/null

    for tool in make-payload make-installer check-payload; do
        case $tool in
            make-payload) output=$(bash "$root/scripts/make-payload" "${list_options[@]}" "$case/frontend" \
                                       "$case/product" "$case/out/payload.7z" 2>&1) ;;
            make-installer) output=$(bash "$root/scripts/make-installer" --stub "$build/brelox-stub.exe" \
                                         "${list_options[@]}" --front-end "$case/frontend" --product "$case/product" \
                                         --splash "$scratch/splash.bmp" "$case/out/setup.exe" 2>&1) ;;
            check-payload) output=$(bash "$root/scripts/check-payload" "${list_options[@]}" "$case/by-hand.7z" 2>&1) ;;
        esac
        status=$?
        expected=$expected_by_folders
        [ "$tool" = check-payload ] && [ -n "$by_payload" ] && expected=$by_payload
        case $expected in
            accepted)
                expect "$tool: accepted" equals "$status" 0 || echo "$output"
                expect "$tool: no word of imports" lacks "$output" "import" ;;
            warning:*)
                expect "$tool: accepted" equals "$status" 0 || echo "$output"
                expect "$tool: with a warning naming the DLL and its importer" contains "$output" "${expected#warning:}"
                expect "$tool: ... that says it is loaded later" contains "$output" "it is loaded later" ;;
            *)
                expect "$tool: refused, exit code 1" equals "$status" 1
                expect "$tool: one line names the DLL and its importer" \
                    equals "$(grep -cF -- "$expected" <<<"$output")" 1 || echo "$output"
                [ "$tool" = check-payload ] || expect "$tool: nothing written" equals "$(ls -A "$case/out")" "" ;;
        esac
    done
    [ "$expected_by_folders" = accepted ] && cp "$case/out/setup.exe" "$scratch/listed-setup.exe"
done

echo "== the advice fits who gives the list"
front_end "$scratch/unlisted" InstallerGUI.exe ZoeRender.dll ZoeCore.dll
mkdir -p "$scratch/empty-product" "$scratch/advice"
output=$(bash "$root/scripts/make-installer" --stub "$build/brelox-stub.exe" --front-end "$scratch/unlisted" \
    --product "$scratch/empty-product" --splash "$scratch/splash.bmp" "$scratch/advice/setup.exe" 2>&1)
expect "make-installer without a list: name them in a list of your own" contains "$output" \
    "name ZoeCore.dll, ZoeRender.dll in a list of your own, given with --front-end-files"
expect "  never the list the stub is built with" lacks "$output" "the stub is built with"
# Without a list, the stub's own applies: the advice is a list of one's own, in a kit user's words.
output=$(bash "$root/scripts/make-payload" "$scratch/unlisted" "$scratch/empty-product" \
    "$scratch/advice/payload.7z" 2>&1)
expect "make-payload without a list: name them in a list of your own" contains "$output" \
    "name ZoeCore.dll, ZoeRender.dll in a list of your own, given with --front-end-files (without one, the stub's own list applies: front-end-files.txt beside the commands)"
expect "  never the list the stub is built with" lacks "$output" "the stub is built with"
(cd "$scratch/unlisted" && 7zz a -t7z -bd -bso0 -bsp0 "$scratch/unlisted.7z" .) >/dev/null
output=$(bash "$root/scripts/check-payload" "$scratch/unlisted.7z" 2>&1)
expect "check-payload without a list: the same words" contains "$output" \
    "name it in a list of your own, given with --front-end-files (without one, the stub's own list applies: front-end-files.txt beside the commands)"
expect "  never the list the stub is built with" lacks "$output" "the stub is built with"
printf 'InstallerGUI.exe\n' > "$scratch/own.txt"
output=$(bash "$root/scripts/make-payload" --front-end-files "$scratch/own.txt" "$scratch/unlisted" \
    "$scratch/empty-product" "$scratch/advice/payload.7z" 2>&1)
expect "make-payload with a list: name them in that list" contains "$output" \
    "in $scratch/own.txt, the list given with --front-end-files"
expect "  never the list the stub is built with" lacks "$output" "the stub is built with"
mkdir -p "$scratch/with-data"
cp -r "$scratch/unlisted/." "$scratch/with-data/" && printf 'x\n' > "$scratch/with-data/later.txt"
printf 'InstallerGUI.exe\nZoeRender.dll\nZoeCore.dll\n' > "$scratch/all.txt"
output=$(bash "$root/scripts/make-payload" --front-end-files "$scratch/all.txt" "$scratch/with-data" \
    "$scratch/empty-product" "$scratch/advice/payload.7z" 2>&1)
expect "a file not imported: loaded later, move it to the product" contains "$output" \
    "Loaded later: move it to the product folder"

echo "== the listed front-end starts under Wine"
if [ -f "$scratch/listed-setup.exe" ]; then
    "$root/scripts/wine-run" "$scratch/listed-setup.exe" /S >/dev/null 2>&1
    expect "the installer passes on the front-end's exit code, 42 from its DLLs" equals "$?" 42
else
    expect "the listed front-end's installer was made" false
fi

echo "== check-payload on an installer: the list it carries"
# Installers of the fully listed front-end: the one make-installer made, carrying its list; one
# written as the build writes its own, carrying none (its bootstrapper extracts the stub's own
# list); and ones carrying lists written here, which the bootstrapper would refuse or
# make-installer would never write.
carried="$scratch/carried"
front_end "$carried/frontend" InstallerGUI.exe ZoeRender.dll ZoeCore.dll
mkdir -p "$carried/product"
printf 'InstallerGUI.exe\nZoeRender.dll\nZoeCore.dll\n' > "$carried/all.txt"
printf 'InstallerGUI.exe\n' > "$carried/only.txt"
bash "$root/scripts/make-payload" --front-end-files "$carried/all.txt" "$carried/frontend" "$carried/product" \
    "$carried/payload.7z" >/dev/null
PYTHONPATH="$root/scripts" python3 -c '
import sys
from packing import identity, installer
stub, payload, splash, folder = sys.argv[1:5]
lists = {"twice": "FRONTENDFILES 1 4\nInstallerGUI.exe\nZoeRender.dll\nZoeCore.dll\nzoecore.dll\n",
         "damaged": "FRONTENDFILES 1 3\nInstallerGUI.exe\nZoeRender.dll\n"}
installer.Installer(stub, identity.Identity(), None, folder + "/none.exe").write(payload, splash)
for name, text in lists.items():
    installer.Installer(stub, identity.Identity(), None, "%s/%s.exe" % (folder, name)).write(
        payload, splash, text.encode("utf-16-le"))' \
    "$build/brelox-stub.exe" "$carried/payload.7z" "$build/embedded/default/splash.7z" "$carried"
cp "$scratch/listed-setup.exe" "$carried/listed.exe" 2>/dev/null
# installer | --front-end-files (- for none) | expected: "accepted:WORDS" or the refusal's words
rows=(
    "listed|-|accepted:listed.exe carries its own list of front-end files: 3 names"
    "listed|only.txt|accepted:warning: $carried/listed.exe carries its own list of front-end files, which its bootstrapper extracts: the payload is checked against that list, not against --front-end-files $carried/only.txt"
    "none|-|check-payload: InstallerGUI.exe imports ZoeRender.dll, which is neither on the list of front-end files nor one of Windows' own DLLs"
    "none|all.txt|accepted:none.exe carries no list of front-end files: its bootstrapper extracts the stub's own list; checked against $carried/all.txt"
    "damaged|-|check-payload: $carried/damaged.exe carries a list of front-end files (resource FRONTENDFILES) that the bootstrapper refuses: its count is 3, and it holds 2 lines ending in a line feed"
    "twice|-|check-payload: $carried/twice.exe carries a list of front-end files (resource FRONTENDFILES): zoecore.dll: the same name as row 3 once A-Z are lowercased (row 4)"
)
for row in "${rows[@]}"; do
    IFS='|' read -r which listed expected <<<"$row"
    echo "-- $which.exe, --front-end-files $listed"
    list_options=()
    [ "$listed" = - ] || list_options=(--front-end-files "$carried/$listed")
    output=$(bash "$root/scripts/check-payload" "${list_options[@]}" "$carried/$which.exe" 2>&1)
    status=$?
    if [ "${expected#accepted:}" != "$expected" ]; then
        expect "accepted" equals "$status" 0 || echo "$output"
        expect "  saying whose list it is checked against" contains "$output" "${expected#accepted:}"
        expect "  every listed name present" contains "$output" "front-end files: 3 of 3 listed names present"
        expect "  and no word of imports" lacks "$output" "import"
    else
        expect "refused, exit code 1" equals "$status" 1
        expect "  in one line" equals "$(grep -cF -- "$expected" <<<"$output")" 1 || echo "$output"
    fi
done

echo "== the import tables' bounds"
bounds() { # LIMITS: the refusals of the listed front-end under those limits
    PYTHONPATH="$root/scripts" python3 -c '
import sys
from packing import start_imports
limits = start_imports.Limits(**eval("dict(%s)" % sys.argv[2]))
findings = start_imports.check(sys.argv[1], ["InstallerGUI.exe", "ZoeRender.dll", "ZoeCore.dll"],
                               ["InstallerGUI.exe", "ZoeRender.dll", "ZoeCore.dll"], "the list", limits)
print("\n".join(findings.refusals))' "$fixtures" "$1"
}
expect "a table of more DLLs than allowed: one line" contains "$(bounds table_entries=2)" \
    "InstallerGUI.exe: its table of imported DLLs names more than 2 DLLs"
expect "a chain longer than allowed: one line" contains "$(bounds chain=1)" \
    "InstallerGUI.exe imports ZoeRender.dll: a chain of more than 1 DLLs loaded at start"
expect "a name longer than allowed" contains "$(bounds name_bytes=8)" "a DLL name is longer than 8 characters"
expect "more DLLs in all than allowed" contains "$(bounds modules=1)" "more than 1 DLLs in all"
expect "within the real limits, nothing" equals "$(bounds "")" ""

report_checks
