#!/usr/bin/env bash
# An installer made by scripts/make-installer from the build's own inputs: the default payload's
# files as the front-end folder, the build's splash archive, its identity and icon. Beside it,
# the payload make-payload packs from the same folders, to compare with the embedded one, and
# the installer the writer gives from them with its payload in the image.
# Usage: make-packed-installer.sh OUTDIR BUILDDIR
set -euo pipefail
out=$1
build=$2
root=$(cd "$(dirname "$0")/../.." && pwd)

rm -rf "$out"
mkdir -p "$out/frontend" "$out/product"
cp "$build/embedded/default/payload/InstallerGUI.exe" "$build/embedded/default/payload/settings.ini" "$out/frontend/"
# The build's identity file: one Key=Value line per value of the version record, and the icon.
declare -A identity
while IFS='=' read -r key value; do identity[$key]=$value; done < "$build/embedded/identity.txt"

"$root/scripts/make-installer" --front-end "$out/frontend" --product "$out/product" \
    --splash "$build/embedded/default/splash.7z" --stub "$build/brelox-stub.exe" \
    --version "${identity[FileVersion]}" --company-name "${identity[CompanyName]}" \
    --product-name "${identity[ProductName]}" --file-description "${identity[FileDescription]}" \
    --copyright "${identity[LegalCopyright]}" --original-filename "${identity[OriginalFilename]}" \
    --icon "${identity[Icon]}" "$out/installer.exe" > /dev/null
"$root/scripts/make-payload" "$out/frontend" "$out/product" "$out/payload.7z" > /dev/null
# The same stub, archives, list and identity through the writer's in-image route alone: what an
# installer under the image limit must be.
python3 "$root/tests/resources/write-in-image.py" "$build/brelox-stub.exe" "$out/payload.7z" \
    "$build/embedded/default/splash.7z" "$build/embedded/identity.txt" "$out/in-image.exe"
