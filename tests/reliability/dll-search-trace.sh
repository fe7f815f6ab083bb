#!/usr/bin/env bash
# The executable imports only DLLs that Windows always maps from the system directory (its
# KnownDLLs), and Wine's own trace of one run (the build's default payload, splash shown)
# shows SetDefaultDllDirectories with LOAD_LIBRARY_SEARCH_SYSTEM32 made before any DLL is
# loaded at run time, with every DLL loaded afterwards coming from the system directory. The
# window and shell DLLs are delay-loaded: none of them is loaded before the program's first
# instruction, and each is loaded afterwards, from the system directory.
#   bash dll-search-trace.sh BUILDDIR      (inside a Wine session)
set -euo pipefail
build=$1
known=" advapi32.dll clbcatq.dll combase.dll comdlg32.dll gdi32.dll gdiplus.dll imagehlp.dll imm32.dll
 kernel32.dll msctf.dll msvcrt.dll normaliz.dll nsi.dll ole32.dll oleaut32.dll psapi.dll rpcrt4.dll
 sechost.dll setupapi.dll shcore.dll shell32.dll shlwapi.dll user32.dll wldap32.dll ws2_32.dll "
imports=$(x86_64-w64-mingw32-objdump -p "$build/bootstrapper.exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u | tr '\n' ' ')
echo "imports:" $imports
for dll in user32.dll gdi32.dll shell32.dll; do
    [[ " $imports " != *" $dll "* ]] || { echo "imports $dll at load time: it should be delay-loaded"; exit 1; }
done
for dll in $imports; do
    [[ "$known" == *" $dll "* ]] || { echo "imports $dll, which is no KnownDLL: it could be planted"; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/Downloads" "$work/temp"
cp "$build/bootstrapper.exe" "$work/Downloads/bootstrapper.exe"
temp="Z:${work//\//\\}\\temp"
(cd "$work" && TMP="$temp" TEMP="$temp" WINEDEBUG=+loaddll,+relay \
    timeout 120 wine "$work/Downloads/bootstrapper.exe" > "$work/stdout" 2> "$work/trace") || {
    echo "the run failed"; tail -20 "$work/trace"; exit 1; }
[ -z "$(ls -A "$work/temp")" ] || { echo "workspace left behind"; exit 1; }

# Calls that the program's own code makes return into its image, which is smaller than 16 MiB:
# their return addresses share all but the last seven hex digits of its load address.
awk '
    function fromImage(line,    at) {
        if (!match(line, / ret=[0-9a-f]+$/)) return 0
        at = substr(line, RSTART + 5)
        return length(at) == length(base) && substr(at, 1, length(base) - 7) == substr(base, 1, length(base) - 7)
    }
    /:trace:loaddll:.*Loaded L".*bootstrapper\.exe" at / && !main {
        main = substr($0, 1, 4)
        match($0, / at [0-9A-Fa-f]+/); base = tolower(substr($0, RSTART + 4, RLENGTH - 4)); sub(/^0+/, "", base)
        next
    }
    !main { next }
    substr($0, 1, 4) != main { next }
    /:Call / && fromImage($0) { fromProgram = 1 }
    /Call KERNEL32\.SetDefaultDllDirectories\(00000800\)/ && fromImage($0) { restricted = NR; next }
    restricted && !restrictedOk && /Ret  KERNEL32\.SetDefaultDllDirectories\(\) retval=00000001/ { restrictedOk = 1 }
    /:trace:loaddll:.*Loaded / {
        match($0, /Loaded L"[^"]*"/); dll = substr($0, RSTART + 9, RLENGTH - 10)
        if (!fromProgram) { before = before "    " dll "\n"; next }
        if (!restricted) { print "loaded by the program before the restriction: " dll; bad = 1; next }
        after = after "    " dll "\n"
        if (dll !~ /^C:\\\\windows\\\\system32\\\\/) { print "loaded from outside the system directory: " dll; bad = 1 }
    }
    fromProgram && !restricted && /:Call .*(LoadLibrary|LdrLoadDll)/ { print "a load call before the restriction: " $0; bad = 1 }
    END {
        if (!main) { print "the trace shows no bootstrapper.exe"; exit 1 }
        if (!restricted) { print "SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) was never called"; exit 1 }
        if (!restrictedOk) { print "SetDefaultDllDirectories failed"; exit 1 }
        printf "loaded before the program'"'"'s first instruction (its imports and theirs):\n%s", before
        printf "loaded at run time, after the restriction:\n%s", after
        split("user32 gdi32 shell32", delayed, " ")
        for (i in delayed) {
            pattern = "\\\\" delayed[i] "\\.dll\n"
            if (tolower(before) ~ pattern) { print delayed[i] ".dll was loaded before the first instruction"; bad = 1 }
            if (tolower(after) !~ pattern) { print delayed[i] ".dll was never loaded after the restriction"; bad = 1 }
        }
        exit bad
    }' "$work/trace"
