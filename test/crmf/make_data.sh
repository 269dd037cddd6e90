#!/bin/sh
# Writes the certificate-request suites' data (test/crmf/data), all made by GnuTLS's certtool:
# an RSA, an ECDSA P-256 and an Ed25519 key, a second RSA key that matches no template, and a
# self-signed certificate on the RSA key (the certificate a server returns encrypted). The
# output is committed; run again only to change it:
#   test/crmf/make_data.sh
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out="$here/data"
mkdir -p "$out"
ct() { certtool "$@" >/dev/null 2>&1; }
ct --generate-privkey --key-type rsa --bits 2048 --no-text --outfile "$out/rsa.key"
ct --generate-privkey --key-type rsa --bits 2048 --no-text --outfile "$out/other_rsa.key"
ct --generate-privkey --key-type ecdsa --curve secp256r1 --no-text --outfile "$out/ec.key"
ct --generate-privkey --key-type ed25519 --no-text --outfile "$out/ed25519.key"
ct --generate-self-signed --load-privkey "$out/rsa.key" --template "$here/templates/ee.tmpl" \
   --outfile "$out/ee.pem"
