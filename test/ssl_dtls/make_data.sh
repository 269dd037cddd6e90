#!/bin/sh
# Writes the certificates and keys the DTLS suites read (test/ssl_dtls/data), made by GnuTLS's
# certtool from the templates beside this script: an RSA root, two RSA 4096 intermediates and
# an ECDSA P-256 server leaf for "server.test" and 127.0.0.1, so that the chain the server
# sends (chain.pem: leaf and both intermediates) spans many datagrams. The output is
# committed; run again only to change it:
#   test/ssl_dtls/make_data.sh
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out="$here/data"
tmpl="$here/templates"
mkdir -p "$out"
ct() { certtool "$@" >/dev/null 2>&1; }
key() { ct --generate-privkey --no-text "$@"; }

key --key-type rsa --bits 2048 --outfile "$out/root.key"
ct --generate-self-signed --load-privkey "$out/root.key" --template "$tmpl/root.tmpl" \
   --outfile "$out/root.pem"
key --key-type rsa --bits 4096 --outfile "$out/ca1.key"
ct --generate-certificate --load-privkey "$out/ca1.key" --load-ca-certificate "$out/root.pem" \
   --load-ca-privkey "$out/root.key" --template "$tmpl/ca1.tmpl" --outfile "$out/ca1.pem"
key --key-type rsa --bits 4096 --outfile "$out/ca2.key"
ct --generate-certificate --load-privkey "$out/ca2.key" --load-ca-certificate "$out/ca1.pem" \
   --load-ca-privkey "$out/ca1.key" --template "$tmpl/ca2.tmpl" --outfile "$out/ca2.pem"
key --key-type ecdsa --curve secp256r1 --outfile "$out/server.key"
ct --generate-certificate --load-privkey "$out/server.key" --load-ca-certificate "$out/ca2.pem" \
   --load-ca-privkey "$out/ca2.key" --template "$tmpl/server.tmpl" --outfile "$out/server.pem"
cat "$out/server.pem" "$out/ca2.pem" "$out/ca1.pem" > "$out/chain.pem"
# botan's tls_server reads the key as PKCS #8.
ct --to-p8 --load-privkey "$out/server.key" --password= --no-text --outfile "$out/server.p8"
# Only the leaf's key is needed by the tests.
rm -f "$out/root.key" "$out/ca1.key" "$out/ca2.key"
