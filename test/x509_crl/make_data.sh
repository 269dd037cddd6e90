#!/bin/sh
# Writes the revocation lists the unit suite reads (test/x509_crl/data) and the seed corpus of
# the list harness (fuzz/corpus/crl), all made by GnuTLS's certtool from the templates beside
# this script. The output is committed; run again only to change it:
#   test/x509_crl/make_data.sh
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out="$here/data"
corpus="$here/../../fuzz/corpus/crl"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out" "$corpus"
ct() { certtool "$@" >/dev/null 2>&1; }

ct --generate-privkey --key-type ecdsa --curve secp256r1 --outfile "$tmp/ca.key"
ct --generate-self-signed --load-privkey "$tmp/ca.key" --template "$here/templates/ca.tmpl" \
   --outfile "$out/ca.pem"
for n in 1 2 3; do
  ct --generate-privkey --key-type ecdsa --curve secp256r1 --outfile "$tmp/leaf$n.key"
  ct --generate-certificate --load-privkey "$tmp/leaf$n.key" --load-ca-certificate "$out/ca.pem" \
     --load-ca-privkey "$tmp/ca.key" --template "$here/templates/leaf$n.tmpl" \
     --outfile "$tmp/leaf$n.pem"
done
cat "$tmp/leaf1.pem" "$tmp/leaf2.pem" > "$tmp/revoked.pem"
ct --generate-crl --load-ca-privkey "$tmp/ca.key" --load-ca-certificate "$out/ca.pem" \
   --load-certificate "$tmp/revoked.pem" --template "$here/templates/crl.tmpl" --outder \
   --outfile "$out/two_revoked.der"
ct --generate-crl --load-ca-privkey "$tmp/ca.key" --load-ca-certificate "$out/ca.pem" \
   --template "$here/templates/crl_empty.tmpl" --outder --outfile "$out/empty.der"
cp "$tmp/leaf1.pem" "$out/leaf1.pem"
cp "$tmp/leaf3.pem" "$out/leaf3.pem"
cp "$out/two_revoked.der" "$corpus/certtool-two-revoked.der"
cp "$out/empty.der" "$corpus/certtool-empty.der"
ct --crl-info --inder --infile "$out/two_revoked.der" --outfile "$corpus/certtool-two-revoked.pem"
