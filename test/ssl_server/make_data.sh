#!/bin/sh
# Writes the certificates and keys the server suites read (test/ssl_server/data), made by GnuTLS's
# certtool from the templates beside this script: an RSA root, server leaves for "server.test"
# and 127.0.0.1 with RSA and ECDSA P-256 keys, and a client leaf with an ECDSA key. The output
# is committed; run again only to change it:
#   test/ssl_server/make_data.sh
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
key --key-type rsa --bits 2048 --outfile "$out/server_rsa.key"
key --key-type ecdsa --curve secp256r1 --outfile "$out/server_ec.key"
key --key-type ecdsa --curve secp256r1 --outfile "$out/client.key"
for leaf in server_rsa server_ec client; do
  ct --generate-certificate --load-privkey "$out/$leaf.key" --load-ca-certificate "$out/root.pem" \
     --load-ca-privkey "$out/root.key" --template "$tmpl/$leaf.tmpl" --outfile "$out/$leaf.pem"
done
