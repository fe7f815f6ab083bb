#!/usr/bin/env bash
# Packs the demo payload the way an installer engineer packs a real one: a front-end folder
# (the demo front-end as InstallerGUI.exe, the translation catalogues and the settings the
# bootstrapper extracts before it starts it) and a product folder that stays packed.
# Usage: make-demo-payload.sh OUT.7z DEMO_FRONTEND_EXE
set -euo pipefail
out=$1
frontend_exe=$2
root=$(cd "$(dirname "$0")/../.." && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
frontend="$work/frontend"
product="$work/product"
mkdir -p "$frontend" "$product"

cp "$frontend_exe" "$frontend/InstallerGUI.exe"
printf '[Installer]\r\nProduct=Brelox Demo\r\nLanguage=en_US\r\n' > "$frontend/settings.ini"
# Every catalogue the front-end loads at start-up, with a little text of its own.
grep '^resources/locales/.*\.qm$' "$root/scripts/front-end-files.txt" | while read -r catalogue; do
    mkdir -p "$frontend/$(dirname "$catalogue")"
    locale=$(basename "$(dirname "$catalogue")")
    printf 'Demo catalogue %s for %s\n' "$(basename "$catalogue" .qm)" "$locale" > "$frontend/$catalogue"
done

# The product: documents and data the front-end would install later.
mkdir -p "$product/product/docs" "$product/product/data"
for chapter in 1 2 3 4 5 6 7 8; do
    for line in $(seq 1 400); do
        printf 'Chapter %d, line %d: the product'"'"'s manual, packed in a block of its own.\n' "$chapter" "$line"
    done > "$product/product/docs/chapter-$chapter.txt"
done
seq 1 50000 > "$product/product/data/table.csv"

bash "$root/scripts/make-payload" "$frontend" "$product" "$out"
