#!/usr/bin/env bash
# Writes a small Windows GUI executable, made by the MinGW assembler, resource compiler and
# linker, for the packing tools' checks of the front-end (it is never run):
#   make-front-end-image.sh OUT.exe 32|64|64-dll LEVEL
# LEVEL is the manifest's requestedExecutionLevel (asInvoker, requireAdministrator,
# highestAvailable), "unnamed" for a manifest without one, or "none" for no manifest at all.
set -euo pipefail

out=$1 bits=$2 level=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tools=x86_64-w64-mingw32

printf '.globl _start\n_start:\n    ret\n' > "$work/entry.s"
objects=("$work/entry.o")
if [ "$level" != none ]; then
    privileges=
    [ "$level" = unnamed ] ||
        privileges="<trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security><requestedPrivileges><requestedExecutionLevel level=\"$level\" uiAccess=\"false\"/></requestedPrivileges></security></trustInfo>"
    cat > "$work/program.manifest" <<MANIFEST
<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
  <assemblyIdentity type="win32" name="Brelox.TestFrontEnd" version="1.0.0.0"/>
  $privileges
</assembly>
MANIFEST
    printf '1 24 "program.manifest"\n' > "$work/program.rc"
    objects+=("$work/resources.o")
fi

if [ "$bits" = 64 ] || [ "$bits" = 64-dll ]; then
    $tools-as "$work/entry.s" -o "$work/entry.o"
    [ "$level" = none ] || (cd "$work" && $tools-windres program.rc -o resources.o)
    kind=()
    [ "$bits" = 64 ] || kind=(--dll)
    $tools-ld -s "${kind[@]}" -e _start --subsystem windows "${objects[@]}" -o "$out"
else
    # The 64-bit toolchain writes 32-bit objects too; its linker lacks only the script for them.
    $tools-as --32 "$work/entry.s" -o "$work/entry.o"
    [ "$level" = none ] || (cd "$work" && $tools-windres -F pe-i386 program.rc -o resources.o)
    cat > "$work/pe32.ld" <<'SCRIPT'
SECTIONS
{
  .text __image_base__ + (__section_alignment__ < 0x1000 ? . : __section_alignment__) : { *(.text) }
  .rsrc BLOCK(__section_alignment__) : SUBALIGN(4) { KEEP (*(.rsrc)) KEEP (*(.rsrc$*)) }
}
SCRIPT
    $tools-ld -s -m i386pe -T "$work/pe32.ld" -e _start --subsystem windows "${objects[@]}" -o "$out"
fi
