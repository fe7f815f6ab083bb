#!/usr/bin/env bash
# The largest installers, end to end under Wine: a product of about 2.4 GB (2100 MiB of zeros
# in a sparse file and 200 MiB of random bytes, stored) packed by make-installer into one
# installer over 2 GiB, its payload after the image. Run with /S and with the splash, then
# signed with sign-bootstrapper (osslsigncode), verified, and run again: each time
# InstallerData.7z is the archive after the image byte for byte, the front-end's exit code is
# passed on and nothing is left. Prints how long each step took. Needs about 10 GB of disk at
# its peak (the product's zeros take none); everything is removed at the end. Runs inside a
# Wine session.
# Ends with "N passed, M failed".
#
# Usage: largest-installer-test.sh BUILD_DIR
set -uo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
standin="$build/tools/standin_frontend/InstallerGUI.exe"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

source "$root/tests/tools/checks.sh"
windows() { winepath -w "$1" 2>/dev/null; }
now() { date +%s.%N; }
seconds_since() { python3 -c 'import sys, time; print("%.1f" % (time.time() - float(sys.argv[1])))' "$1"; }

mkdir -p "$scratch/frontend" "$scratch/product" "$scratch/temp" "$scratch/copies"
cp "$standin" "$scratch/frontend/InstallerGUI.exe"
truncate -s 2100M "$scratch/product/zeros.bin"
head -c 200M /dev/urandom > "$scratch/product/random.bin"

echo "== make-installer: one installer over 2 GiB"
python3 "$root/embedded/make-splash-bitmap.py" "$scratch/splash.bmp"
started=$(now)
output=$("$root/scripts/make-installer" --front-end "$scratch/frontend" --product "$scratch/product" --product-level 0 \
    --splash "$scratch/splash.bmp" "$scratch/setup.exe" 2>&1)
expect "packed" equals "$?" 0 || echo "$output"
echo "        packed in $(seconds_since "$started") s"
rm -rf "$scratch/product"
size=$(stat -c %s "$scratch/setup.exe")
expect "over 2 GiB ($size bytes)" test "$size" -gt $((2 << 30))

# Where the record puts the archive: read from the image's headers and resources alone.
read -r offset length < <(PYTHONPATH="$root/scripts" python3 - "$scratch/setup.exe" <<'PY'
import sys
from packing import pe_image, payload_record, resource_section
with open(sys.argv[1], "rb") as installer:
    head = installer.read(8 << 20)
image = pe_image.Image(head)
resources = resource_section.read_resources(image.resource_bytes(head), image.resources.virtual_address)
record = [r for r in resources if r.kind == resource_section.RT_RCDATA and r.name == 1][0]
print(*payload_record.unpack(record.data))
PY
)
expect "the record places the archive at the file's end" equals "$((offset + length))" "$size"

# run WHAT ARGUMENTS: the installer under Wine with the stand-in front-end copying the
# archives, then the copy compared with the archive after the image and removed.
run() {
    local what=$1 arguments=$2 code started
    rm -rf "$scratch/copies" && mkdir -p "$scratch/copies"
    started=$(now)
    TMP=$(windows "$scratch/temp") TEMP=$(windows "$scratch/temp") STANDIN_EXIT_CODE=23 \
        STANDIN_COPY_ARCHIVES="$(windows "$scratch/copies")\\" \
        "$root/scripts/wine-run" "$scratch/setup.exe" $arguments > /dev/null 2>&1
    code=$?
    echo "        $what: ran in $(seconds_since "$started") s, the front-end's copy of 2.4 GB included"
    expect "$what: the front-end's exit code passed on" equals "$code" 23
    expect "$what: InstallerData.7z is the archive after the image, byte for byte" \
        cmp -s -i "$offset:0" -n "$length" "$scratch/setup.exe" "$scratch/copies/InstallerData.7z"
    expect "$what: nothing left" equals "$(ls -A "$scratch/temp")" ""
    rm -rf "$scratch/copies"
}

echo "== run"
# The time to the front-end: a run whose front-end ends at once, the clean-up included.
started=$(now)
TMP=$(windows "$scratch/temp") TEMP=$(windows "$scratch/temp") "$root/scripts/wine-run" "$scratch/setup.exe" /S \
    > /dev/null 2>&1
expect "with /S and nothing copied: exit code 0" equals "$?" 0
echo "        with /S: the front-end started and ended, and the clean-up done, in $(seconds_since "$started") s"
run "with /S" "/S"
run "with the splash" ""

echo "== signed"
bash "$root/tests/signing/make-test-certificate.sh" "$scratch/certificate" > /dev/null
started=$(now)
output=$("$root/scripts/sign-bootstrapper" --pkcs12 "$scratch/certificate/signer.p12" \
    --password-file "$scratch/certificate/password" "$scratch/setup.exe" 2>&1)
expect "signed" equals "$?" 0 || echo "$output"
echo "        signed and verified in $(seconds_since "$started") s"
verified=$(osslsigncode verify -ignore-cdp -in "$scratch/setup.exe" -CAfile "$scratch/certificate/cert.pem" 2>&1)
expect "osslsigncode verifies it, the payload after the image included" contains "$verified" "Signature verification: ok"
# (Wine's WinVerifyTrust answers TRUST_E_NOSIGNATURE for any file past 2 GiB, so the check
# by Windows' own API is left to the signing test's smaller installers.)
run "signed, with /S" "/S"

# One byte of the payload after the image changed: the signature no longer verifies.
printf 'X' | dd of="$scratch/setup.exe" bs=1 seek=$((offset + length / 2)) conv=notrunc status=none
verified=$(osslsigncode verify -ignore-cdp -in "$scratch/setup.exe" -CAfile "$scratch/certificate/cert.pem" 2>&1)
expect "a byte changed after the image breaks the signature" lacks "$verified" "Signature verification: ok"

rm -f "$scratch/setup.exe"
report_checks
