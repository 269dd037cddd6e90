#!/bin/sh
# Writes the time-stamp suite's data (test/ts/data), all made by GnuTLS's certtool from the
# templates beside this script: an ECDSA CA, a TSA certificate under it (sole extended key usage
# timeStamping, critical; subjectAltName DNS tsa.example), a signer without that usage, and a
# rogue CA of the same name with its own TSA certificate of the same name and serial. The output
# is committed; run again only to change it:
#   test/ts/make_data.sh
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out="$here/data"
tmpl="$here/templates"
mkdir -p "$out"
ct() { certtool "$@" >/dev/null 2>&1; }
key() { ct --generate-privkey --key-type ecdsa --curve secp256r1 --no-text --outfile "$out/$1.key"; }
issue() {
  ct --generate-certificate --load-privkey "$out/$1.key" --load-ca-certificate "$out/$2.pem" \
     --load-ca-privkey "$out/$2.key" --template "$tmpl/$1.tmpl" --outfile "$out/$1.pem"
}

key ca
ct --generate-self-signed --load-privkey "$out/ca.key" --template "$tmpl/ca.tmpl" \
   --outfile "$out/ca.pem"
key tsa
issue tsa ca
key plain
issue plain ca
key rogue_ca
ct --generate-self-signed --load-privkey "$out/rogue_ca.key" --template "$tmpl/rogue_ca.tmpl" \
   --outfile "$out/rogue_ca.pem"
key rogue_tsa
issue rogue_tsa rogue_ca
