#!/bin/sh
# Writes the certificates and keys the SRP suites read (test/ssl_srp/data), made by GnuTLS's
# certtool from the templates beside this script: an RSA root and server leaves for
# "server.test" and 127.0.0.1 with an RSA and a DSA key, for the suites that sign the SRP
# parameters. The output is committed; run again only to change it:
#   test/ssl_srp/make_data.sh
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
key --key-type dsa --bits 2048 --outfile "$out/server_dsa.key"
for leaf in server_rsa server_dsa; do
  ct --generate-certificate --load-privkey "$out/$leaf.key" --load-ca-certificate "$out/root.pem" \
     --load-ca-privkey "$out/root.key" --template "$tmpl/$leaf.tmpl" --outfile "$out/$leaf.pem"
done
