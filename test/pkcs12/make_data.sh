#!/bin/sh
# Writes the PKCS#12 suite's data (test/pkcs12/data), made by GnuTLS's certtool from the
# templates beside this script: an ECDSA CA, a leaf it signed with its key, and a second leaf
# with its own key. The output is committed; run again only to change it:
#   test/pkcs12/make_data.sh
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out="$here/data"
tmpl="$here/templates"
mkdir -p "$out"
ct() { certtool "$@" >/dev/null 2>&1; }

ct --generate-privkey --key-type ecdsa --curve secp256r1 --no-text --outfile "$out/ca.key"
ct --generate-self-signed --load-privkey "$out/ca.key" --template "$tmpl/ca.tmpl" \
   --outfile "$out/ca.pem"
for leaf in leaf other; do
  ct --generate-privkey --key-type ecdsa --curve secp256r1 --no-text --outfile "$out/$leaf.key"
  ct --generate-certificate --load-privkey "$out/$leaf.key" --load-ca-certificate "$out/ca.pem" \
     --load-ca-privkey "$out/ca.key" --template "$tmpl/$leaf.tmpl" --outfile "$out/$leaf.pem"
done
