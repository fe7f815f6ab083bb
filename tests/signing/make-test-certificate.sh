#!/usr/bin/env bash
# A throwaway code-signing certificate for the tests, self-signed and valid for two days:
#   DIR/cert.pem, DIR/key.pem   the PEM pair (key not encrypted)
#   DIR/signer.p12              both, in a PKCS#12 file protected by the password in
#   DIR/password                (one line)
# Usage: make-test-certificate.sh DIR
set -euo pipefail
dir=$1
mkdir -p "$dir"
openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -subj "/CN=Brelox Test Signer" \
    -addext "extendedKeyUsage=codeSigning" -addext "keyUsage=critical,digitalSignature" \
    -keyout "$dir/key.pem" -out "$dir/cert.pem" 2>/dev/null
printf 'test-%s\n' "$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')" > "$dir/password"
openssl pkcs12 -export -inkey "$dir/key.pem" -in "$dir/cert.pem" -out "$dir/signer.p12" \
    -passout "file:$dir/password"
