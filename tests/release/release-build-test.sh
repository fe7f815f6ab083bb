#!/usr/bin/env bash
# The build as a release engineer uses it, in scratch build folders configured without the
# tests:
#   - the identity variables: a table of good and bad values, configured only; a bad value
#     stops the configuration with a message naming its variable;
#   - a reproducible build: the bootstrapper built twice, in two folders with a pause between,
#     with non-ASCII identity texts and an icon of its own, gives the same bytes, with no build
#     path inside; its resources, read back under Wine by the resources test of BUILD_DIR,
#     carry those texts and that icon;
#   - the signing step of the build, on when a certificate is given and off otherwise;
#   - a payload past the image limit (lowered for the test): the build writes it after the
#     image, as make-installer does, and the bootstrapper runs under Wine.
# Runs inside a Wine session. Ends with "N passed, M failed".
#
# Usage: release-build-test.sh BUILD_DIR
set -uo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$1
resources_test="$build/tests/executable_resources_test.exe"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

source "$root/tests/tools/checks.sh"
hash() { sha256sum "$1" | cut -d' ' -f1; }
windows() { winepath -w "$1" 2>/dev/null; }
signed() {
    python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import signing
print("signed" if signing.pe_layout(open(sys.argv[2], "rb").read())[1] else "unsigned")' "$root/scripts" "$1"
}

icons="$scratch/icons"
python3 "$(dirname "$0")/make-test-icons.py" "$icons"
certificate="$scratch/certificate"
bash "$root/tests/signing/make-test-certificate.sh" "$certificate"

# The identity of the reproducible builds: characters from Latin-1, beyond it, beyond the
# BMP (a surrogate pair in UTF-16), and the resource compiler's own quote and escape.
version="2.10.300.65535"
company="Zoë & Søn — 株式会社"
product="Ünïcødé Installer 😀"
description='Says "hi"; a \ back-slash'
copyright="© 2026 Zoë & Søn"
original="Setup-Ünï.exe"

# configure DIR [-DVAR=VALUE...]: a build folder without the tests; the identity above and no
# signing unless the arguments say otherwise.
configure() {
    local dir=$1
    shift
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DBRELOX_BUILD_TESTS=OFF \
        -DBOOTSTRAPPER_VERSION="$version" -DBOOTSTRAPPER_COMPANY_NAME="$company" \
        -DBOOTSTRAPPER_PRODUCT_NAME="$product" -DBOOTSTRAPPER_FILE_DESCRIPTION="$description" \
        -DBOOTSTRAPPER_COPYRIGHT="$copyright" -DBOOTSTRAPPER_ORIGINAL_FILENAME="$original" \
        -DBOOTSTRAPPER_ICON="$icons/good.ico" -DBOOTSTRAPPER_SIGN_PKCS12= -DBOOTSTRAPPER_SIGN_CERT= \
        -DBOOTSTRAPPER_SIGN_KEY= -DBOOTSTRAPPER_SIGN_PASSWORD_FILE= "$@" 2>&1
}

first="$scratch/first build"
second="$scratch/second"

echo "== identity values, configured only"
# variable|value|what: "ok", or the text the refusal must hold besides the variable's name
table=(
    "BOOTSTRAPPER_VERSION|1.3.0.0|ok"
    "BOOTSTRAPPER_VERSION|65535.65535.65535.65535|ok"
    "BOOTSTRAPPER_VERSION|0.0.0.0|ok"
    "BOOTSTRAPPER_VERSION|0001.02.3.0000000000000000000004|ok"
    "BOOTSTRAPPER_VERSION|1.3.0|four numbers"
    "BOOTSTRAPPER_VERSION|1.3.0.0.0|four numbers"
    "BOOTSTRAPPER_VERSION||four numbers"
    "BOOTSTRAPPER_VERSION|1.3.a.0|four numbers"
    "BOOTSTRAPPER_VERSION|1.3.-1.0|four numbers"
    "BOOTSTRAPPER_VERSION| 1.3.0.0|four numbers"
    "BOOTSTRAPPER_VERSION|1.3.0.65536|at most 65535"
    "BOOTSTRAPPER_VERSION|1.99999999999999999999.0.0|at most 65535"
    "BOOTSTRAPPER_PRODUCT_NAME|Tab	inside|control character"
    "BOOTSTRAPPER_COMPANY_NAME||ok"
    "BOOTSTRAPPER_ICON|$icons/good.ico|ok"
    "BOOTSTRAPPER_ICON||ok"
    "BOOTSTRAPPER_ICON|$root/README.md|not an icon"
    "BOOTSTRAPPER_ICON|$icons/24-bit.ico|no 32-bit image"
    "BOOTSTRAPPER_ICON|$icons/truncated.ico|not an icon"
    "BOOTSTRAPPER_ICON|$icons/missing.ico|cannot read"
    "BOOTSTRAPPER_SIGN_CERT|$certificate/cert.pem|BOOTSTRAPPER_SIGN_KEY is empty"
    "BOOTSTRAPPER_SIGN_PKCS12|$certificate/missing.p12|no such file"
)
for row in "${table[@]}"; do
    IFS='|' read -r variable value outcome <<<"$row"
    output=$(configure "$first" "-D$variable=$value")
    code=$?
    # CMake wraps long messages.
    output=$(tr -s '[:space:]' ' ' <<<"$output")
    if [ "$outcome" = ok ]; then
        expect "$variable=[$value] is accepted" equals "$code" 0
    else
        expect "$variable=[$value] is refused" differs "$code" 0
        expect "  the message names $variable" contains "$output" "$variable"
        expect "  and says: $outcome" contains "$output" "$outcome"
    fi
done
configure "$first" -DBOOTSTRAPPER_VERSION=0001.02.3.0000000000000000000004 >/dev/null
cmake --build "$first" --target bootstrapper > "$scratch/zeros.log" 2>&1
# VS_FIXEDFILEINFO: the signature, the structure's version, then FileVersionMS and LS.
fixed=$(python3 -c 'import struct, sys; print(struct.pack("<4I", 0xFEEF04BD, 0x10000, 0x10002, 0x30004).hex())')
expect "leading zeros leave the numbers" contains "$(od -An -v -tx1 "$first/bootstrapper.exe" | tr -d ' \n')" "$fixed"

echo "== two builds of the same inputs"
configure "$first" > "$scratch/configure.log" || cat "$scratch/configure.log"
cmake --build "$first" --target bootstrapper > "$scratch/first.log" 2>&1
expect "the first build succeeds" equals "$?" 0
# Any time stamp the build wrote would differ by now.
sleep 2
configure "$second" > "$scratch/configure.log" || cat "$scratch/configure.log"
cmake --build "$second" --target bootstrapper > "$scratch/second.log" 2>&1
expect "the second build succeeds" equals "$?" 0
first_hash=$(hash "$first/bootstrapper.exe")
second_hash=$(hash "$second/bootstrapper.exe")
echo "        $first_hash  first"
echo "        $second_hash  second"
expect "bootstrapper.exe is the same, byte for byte" equals "$first_hash" "$second_hash" ||
    cmp -l "$first/bootstrapper.exe" "$second/bootstrapper.exe" | head -n 5
expect "so are the default archives" \
    equals "$(cat "$first"/embedded/default/*.7z | sha256sum)" "$(cat "$second"/embedded/default/*.7z | sha256sum)"
expect "no build path inside" equals "$(grep -c -a -F -e "$first" -e "$scratch" "$first/bootstrapper.exe")" 0
expect "unsigned when no certificate is given" equals "$(signed "$first/bootstrapper.exe")" unsigned

echo "== the identity, read back under Wine"
printf '%s\n' "FileVersion=$version" "CompanyName=$company" "ProductName=$product" \
    "FileDescription=$description" "LegalCopyright=$copyright" "OriginalFilename=$original" \
    "Icon=$(windows "$icons/good.ico")" > "$scratch/identity.txt"
# Every test of the resources but the one for the build's own eleven-image icon.
resources=$(BRELOX_BOOTSTRAPPER="$(windows "$first/bootstrapper.exe")" BRELOX_IDENTITY="$(windows "$scratch/identity.txt")" \
    BRELOX_PAYLOAD_ARCHIVE="$(windows "$first/embedded/default/payload.7z")" \
    BRELOX_SPLASH_ARCHIVE="$(windows "$first/embedded/default/splash.7z")" \
    "$root/scripts/wine-run" "$resources_test" --gtest_filter=-*Eleven* 2>&1 | tr -d '\r')
expect "version record and icon group carry the configured values" lacks "$resources" "[  FAILED  ]"
for check in HoldTheArchivesManifestIconAndVersionAllInEnglishOnly CarryTheArchivesOfTheBuildByteForByte \
             ManifestAsksToRunAsInvokerAndSupportsWindows7 IconGroupIsTheConfiguredIconImageForImage \
             VersionRecordCarriesTheConfiguredIdentity HeaderChecksumIsTheFilesOwn \
             CarryThePayloadInTheImageWithNothingAfterItsLastSection; do
    expect "  $check" contains "$resources" "[       OK ] ExecutableResources.$check "
done

echo "== signing as part of the build"
output=$(configure "$second" -DBOOTSTRAPPER_SIGN_PKCS12="$certificate/signer.p12" \
    -DBOOTSTRAPPER_SIGN_PASSWORD_FILE="$certificate/password")
expect "configures with a PKCS#12 file and a password file" equals "$?" 0
cmake --build "$second" --target bootstrapper > "$scratch/signed.log" 2>&1
expect "the build succeeds" equals "$?" 0 || tail -n 20 "$scratch/signed.log"
expect "and signs" equals "$(signed "$second/bootstrapper.exe")" signed
verification=$(osslsigncode verify -in "$second/bootstrapper.exe" -CAfile "$certificate/cert.pem" 2>&1)
expect "the signature verifies" contains "$verification" "Signature verification: ok"
expect "it names the product" contains "$verification" "Text description: $product"
# The digest covers the whole file but the signature: the same as for the first build's
# executable signed by hand, so the build signed exactly the reproducible executable.
cp "$first/bootstrapper.exe" "$scratch/by-hand.exe"
bash "$root/scripts/sign-bootstrapper" --pkcs12 "$certificate/signer.p12" \
    --password-file "$certificate/password" "$scratch/by-hand.exe" > /dev/null
digest() { osslsigncode verify -in "$1" -CAfile "$certificate/cert.pem" 2>&1 | sed -n 's/^Calculated message digest *: *\([0-9A-F]*\).*/\1/p'; }
expect "it signed the same bytes the first build made" equals "$(digest "$second/bootstrapper.exe")" "$(digest "$scratch/by-hand.exe")"

configure "$second" -DBOOTSTRAPPER_SIGN_CERT="$certificate/cert.pem" -DBOOTSTRAPPER_SIGN_KEY="$certificate/key.pem" \
    > "$scratch/configure.log"
BOOTSTRAPPER_SIGN_PASSWORD="" cmake --build "$second" --target bootstrapper > "$scratch/signed.log" 2>&1
expect "with the PEM pair: the build succeeds and signs" equals "$?/$(signed "$second/bootstrapper.exe")" 0/signed
configure "$second" > "$scratch/configure.log"
cmake --build "$second" --target bootstrapper > "$scratch/unsigned.log" 2>&1
expect "the certificate taken away: the build is unsigned again, as the first" \
    equals "$(hash "$second/bootstrapper.exe")" "$first_hash"

echo "== a payload past the image limit: the build writes it after the image"
# The stand-in front-end as the payload, built first with the product's limits, then with the
# image limit lowered a byte under that bootstrapper's real size: the build's writer decides as
# make-installer's does, and the bootstrapper it writes runs.
mkdir -p "$scratch/standin"
cp "$build/tools/standin_frontend/InstallerGUI.exe" "$scratch/standin/"
(cd "$scratch/standin" && 7zz a -t7z -bd -bso0 -bsp0 "$scratch/standin.7z" InstallerGUI.exe > /dev/null)
# payload_form EXE: where the scripts' reader finds its payload ("in-image", or "after-image"
# with the archive ending the file), and whether the archive is the one the build was given.
payload_form() {
    PYTHONPATH="$root/scripts" python3 - "$1" "$scratch/standin.7z" "$scratch/carried.7z" <<'PY'
import filecmp, os, sys
from packing import installer
carried = installer.extract_payload(sys.argv[1], sys.argv[3])
ends = carried.offset is None or carried.offset + carried.size == os.path.getsize(sys.argv[1])
print(carried.form, "ending the file" if ends else "not ending the file",
      "the build's archive" if filecmp.cmp(sys.argv[2], sys.argv[3], shallow=False) else "another archive")
PY
}
configure "$second" -DBOOTSTRAPPER_PAYLOAD="$scratch/standin.7z" > "$scratch/configure.log" || cat "$scratch/configure.log"
cmake --build "$second" --target bootstrapper > "$scratch/standin.log" 2>&1
expect "under the limit: built" equals "$?" 0 || tail -n 20 "$scratch/standin.log"
expect "  with its payload in the image" equals "$(payload_form "$second/bootstrapper.exe")" \
    "in-image ending the file the build's archive"
largest=$(PYTHONPATH="$root/scripts" python3 -c 'import os, sys
from packing import pe_image
print(max(os.path.getsize(sys.argv[1]), pe_image.size_of_image(sys.argv[1])))' "$second/bootstrapper.exe")
configure "$second" -DBOOTSTRAPPER_LARGEST_IMAGE_BYTES=$((largest - 1)) > "$scratch/configure.log" ||
    cat "$scratch/configure.log"
cmake --build "$second" --target bootstrapper > "$scratch/after-image.log" 2>&1
expect "a byte under its size as the image limit: built" equals "$?" 0 || tail -n 20 "$scratch/after-image.log"
expect "  with its payload after the image, ending the file" equals "$(payload_form "$second/bootstrapper.exe")" \
    "after-image ending the file the build's archive"
run_output=$(STANDIN_EXIT_CODE=29 "$root/scripts/wine-run" "$second/bootstrapper.exe" /S 2>/dev/null | tr -d '\r')
expect "  it runs and passes the front-end's exit code on" equals "$?" 29
workspace=$(winepath -u "$(sed -n 's/^tmpPath=//p' <<<"$run_output")" 2>/dev/null)
expect "  and removes its workspace" test -n "$workspace" -a ! -e "$workspace"

report_checks
