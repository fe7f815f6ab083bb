#!/usr/bin/env bash
# scripts/sign-bootstrapper on copies of the demo bootstrapper, with a throwaway certificate
# made here: the signature verifies (osslsigncode, and Windows' WinVerifyTrust under Wine),
# one flipped byte of the payload breaks it, the signed executable keeps its page-aligned
# resource section and both archives byte for byte and still runs end to end, and a failed
# signing (a wrong password, a time-stamp server that does not answer, a second signing)
# leaves the file as it was. Runs inside a Wine session.
# Ends with "N passed, M failed".
#
# Usage: signing-test.sh BUILD_DIR DEMO_PAYLOAD SPLASH_ARCHIVE IDENTITY_FILE
set -uo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$1
demo_payload=$2
splash_archive=$3
identity=$4
sign="$root/scripts/sign-bootstrapper"
trust_check="$build/tools/trust_check/trust_check.exe"
resources_test="$build/tests/executable_resources_test.exe"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

source "$root/tests/tools/checks.sh"
hash() { sha256sum "$1" | cut -d' ' -f1; }
windows() { winepath -w "$1" 2>/dev/null; }
# What WinVerifyTrust says of a file: "0x... NAME".
trust() { "$root/scripts/wine-run" "$trust_check" "$(windows "$1")" | tr -d '\r'; }
# The file offset of the resource section, and whether the file carries a signature.
layout() {
    python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import signing
resources, signature = signing.pe_layout(open(sys.argv[2], "rb").read())
print(resources, "signed" if signature else "unsigned")' "$root/scripts" "$1"
}

certificate="$scratch/certificate"
bash "$(dirname "$0")/make-test-certificate.sh" "$certificate"
password=$(head -n 1 "$certificate/password")
printf 'not-%s\n' "$password" > "$scratch/wrong-password"

# osslsigncode behind a stand-in that records its arguments and the password file it is
# handed, so the test sees what other users of the machine could see.
mkdir -p "$scratch/bin" "$scratch/work"
real_osslsigncode=$(command -v osslsigncode)
cat > "$scratch/bin/osslsigncode" <<SHIM
#!/usr/bin/env bash
printf '%s\n' "\$*" >> "$scratch/argv.log"
previous=""
for argument in "\$@"; do
    if [ "\$previous" = -readpass ]; then
        printf '%s %s\n' "\$(stat -c %a "\$argument")" "\$argument" >> "$scratch/password-files.log"
    fi
    previous=\$argument
done
exec "$real_osslsigncode" "\$@"
SHIM
chmod +x "$scratch/bin/osslsigncode"
export PATH="$scratch/bin:$PATH"

unsigned="$scratch/work/unsigned.exe"
cp "$build/demo/bootstrapper.exe" "$unsigned"
unsigned_hash=$(hash "$unsigned")
unsigned_layout=$(layout "$unsigned")

echo "== a wrong password, from a file and from the environment"
target="$scratch/work/bootstrapper.exe"
cp "$unsigned" "$target"
output=$("$sign" --pkcs12 "$certificate/signer.p12" --password-file "$scratch/wrong-password" "$target" 2>&1)
expect "exits non-zero" differs "$?" 0
expect "says the password is wrong" contains "$output" "wrong password"
expect "says the executable is unchanged" contains "$output" "$target is unchanged"
expect "the file is unchanged" equals "$(hash "$target")" "$unsigned_hash"
output=$(BOOTSTRAPPER_SIGN_PASSWORD="not-$password" "$sign" --pkcs12 "$certificate/signer.p12" "$target" 2>&1)
expect "from the environment: exits non-zero" differs "$?" 0
expect "from the environment: says the password is wrong" contains "$output" "wrong password"
expect "from the environment: the file is unchanged" equals "$(hash "$target")" "$unsigned_hash"
expect "no temporary file is left beside it" equals "$(ls -A "$scratch/work" | sort | tr '\n' ' ')" "bootstrapper.exe unsigned.exe "

echo "== a time-stamp server that does not answer"
output=$("$sign" --pkcs12 "$certificate/signer.p12" --password-file "$certificate/password" \
    --timestamp http://127.0.0.1:9/ "$target" 2>&1)
expect "exits non-zero" differs "$?" 0
expect "says why" contains "$output" "timestamping failed"
expect "the file is unchanged" equals "$(hash "$target")" "$unsigned_hash"

echo "== signed with the PKCS#12 file, the password from the environment"
: > "$scratch/argv.log"
: > "$scratch/password-files.log"
output=$(BOOTSTRAPPER_SIGN_PASSWORD="$password" "$sign" --pkcs12 "$certificate/signer.p12" \
    --name "Démo Installer ☃" --url "https://example.invalid/démo" "$target" 2>&1)
expect "exits 0" equals "$?" 0
expect "reports the signature" contains "$output" "signer /CN=Brelox Test Signer"
expect "the password is on no command line" lacks "$(cat "$scratch/argv.log")" "$password"
read -r mode password_file < <(head -n 1 "$scratch/password-files.log")
expect "the password file was private" equals "${mode:-none}" 600
expect "the password file is gone" test ! -e "${password_file:-/nonexistent}"
expect "no temporary file is left beside it" equals "$(ls -A "$scratch/work" | sort | tr '\n' ' ')" "bootstrapper.exe unsigned.exe "
expect "the resource section is where it was, and a signature was added" \
    equals "$(layout "$target")" "${unsigned_layout% *} signed"
verification=$(osslsigncode verify -in "$target" -CAfile "$certificate/cert.pem" 2>&1)
echo "$verification" | grep -E 'digest|Subject|description|Signature verification|^Succeeded|^Failed' | sed 's/^/        | /'
expect "osslsigncode verify passes" contains "$verification" "Signature verification: ok"
current=$(sed -n 's/^Current message digest *: *\([0-9A-F]*\).*/\1/p' <<<"$verification")
calculated=$(sed -n 's/^Calculated message digest *: *\([0-9A-F]*\).*/\1/p' <<<"$verification")
expect "the digest in the signature is the file's" equals "$current" "${calculated:-none}"
expect "SHA-256 digest" contains "$verification" "Message digest algorithm  : SHA256"
expect "the product's name is in the signature" contains "$verification" "Text description: Démo Installer ☃"
expect "the product's URL is in the signature" contains "$verification" "URL description: https://example.invalid/démo"

echo "== the signed executable"
resources=$(BRELOX_BOOTSTRAPPER="$(windows "$target")" BRELOX_IDENTITY="$(windows "$identity")" \
    BRELOX_PAYLOAD_ARCHIVE="$(windows "$demo_payload")" BRELOX_SPLASH_ARCHIVE="$(windows "$splash_archive")" \
    "$root/scripts/wine-run" "$resources_test" 2>&1 | tr -d '\r')
expect "its resources read back whole: both archives byte for byte, manifest, icon, version" \
    lacks "$resources" "[  FAILED  ]"
for check in HoldTheArchivesManifestIconAndVersionAllInEnglishOnly CarryTheArchivesOfTheBuildByteForByte \
             ManifestAsksToRunAsInvokerAndSupportsWindows7 IconGroupIsTheConfiguredIconImageForImage \
             VersionRecordCarriesTheConfiguredIdentity HeaderChecksumIsTheFilesOwn; do
    expect "  $check" contains "$resources" "[       OK ] ExecutableResources.$check "
done
(cd "$scratch" && "$root/scripts/wine-run" "$target" /S "signed run" > "$scratch/run.txt" 2>&1)
code=$?
run=$(tr -d '\r' < "$scratch/run.txt")
expect "runs end to end with /S: exit code 0" equals "$code" 0
expect "announces its working directory" contains "$run" "tmpPath="

echo "== WinVerifyTrust under Wine"
unsigned_trust=$(trust "$unsigned")
signed_trust=$(trust "$target")
echo "        unsigned: $unsigned_trust; signed: $signed_trust"
expect "the unsigned file has no signature" contains "$unsigned_trust" TRUST_E_NOSIGNATURE
# Windows says CERT_E_UNTRUSTEDROOT for a self-signed certificate; Wine does not check the
# chain's root and says 0. Either way the digest is good.
expect "the signed file's digest is good (trusted, or only its root untrusted)" \
    grep -qE '^0x(00000000 trusted|800B0109 CERT_E_UNTRUSTEDROOT)$' <<<"$signed_trust"

# flip_payload_byte SIGNED OUT: a copy of SIGNED with one bit flipped in the middle of the
# demo payload, which it must hold once, in the image or after it.
flip_payload_byte() {
    python3 - "$1" "$demo_payload" "$2" <<'PYTHON'
import sys
signed, payload, out = sys.argv[1:]
data = bytearray(open(signed, "rb").read())
archive = open(payload, "rb").read()
at = data.find(archive)
assert at > 0 and data.find(archive, at + 1) < 0, "the payload is not in the executable once"
data[at + len(archive) // 2] ^= 0x01
open(out, "wb").write(data)
PYTHON
}

echo "== one byte of the payload flipped"
damaged="$scratch/damaged.exe"
flip_payload_byte "$target" "$damaged"
damaged_trust=$(trust "$damaged")
echo "        damaged: $damaged_trust"
expect "WinVerifyTrust reports a bad digest" contains "$damaged_trust" "0x80096010 TRUST_E_BAD_DIGEST"
verification=$(osslsigncode verify -in "$damaged" -CAfile "$certificate/cert.pem" 2>&1)
expect "osslsigncode verify reports the mismatch" contains "$verification" "MISMATCH"
expect "osslsigncode verify fails" lacks "$verification" "Signature verification: ok"

echo "== a signed file is not signed again"
signed_hash=$(hash "$target")
output=$("$sign" --pkcs12 "$certificate/signer.p12" --password-file "$certificate/password" "$target" 2>&1)
expect "exits non-zero" differs "$?" 0
expect "says it is signed already" contains "$output" "signed already"
expect "the file is unchanged" equals "$(hash "$target")" "$signed_hash"

echo "== signed with the PEM pair"
pem_target="$scratch/work/pem.exe"
cp "$unsigned" "$pem_target"
output=$("$sign" --cert "$certificate/cert.pem" --key "$certificate/key.pem" "$pem_target" 2>&1)
expect "exits 0" equals "$?" 0
verification=$(osslsigncode verify -in "$pem_target" -CAfile "$certificate/cert.pem" 2>&1)
expect "osslsigncode verify passes" contains "$verification" "Signature verification: ok"
expect "WinVerifyTrust finds the digest good" grep -qE '^0x(00000000|800B0109) ' <<<"$(trust "$pem_target")"

echo "== the payload after the image"
# The demo's archives written with the payload after the image: the signature covers it.
after="$scratch/work/after-image.exe"
PYTHONPATH="$root/scripts" python3 -m packing.installer --stub "$build/brelox-stub.exe" \
    --payload-archive "$demo_payload" --splash-archive "$splash_archive" \
    --identity-file "$build/embedded/identity.txt" --payload-after-image "$after"
output=$("$sign" --pkcs12 "$certificate/signer.p12" --password-file "$certificate/password" "$after" 2>&1)
expect "signed" equals "$?" 0 || echo "$output"
expect "WinVerifyTrust finds the digest good" grep -qE '^0x(00000000|800B0109) ' <<<"$(trust "$after")"
flip_payload_byte "$after" "$scratch/after-damaged.exe"
expect "one byte of the payload after the image flipped: WinVerifyTrust reports a bad digest" \
    contains "$(trust "$scratch/after-damaged.exe")" "0x80096010 TRUST_E_BAD_DIGEST"

report_checks
