#!/bin/sh
# Writes the certificates, CRL and request the CMP message suites carry in their messages
# (test/cmp_asn/data), made by GnuTLS's certtool from the templates beside this script: a CA,
# a leaf under it, a CRL of the CA that revokes the leaf and a PKCS#10 request of the leaf's key, all in DER.
# The output is committed; run again only to change it:
#   test/cmp_asn/make_data.sh
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out="$here/data"
tmpl="$here/templates"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
ct() { certtool "$@" >/dev/null 2>&1; }

ct --generate-privkey --no-text --key-type ecdsa --curve secp256r1 --outfile "$work/ca.key"
ct --generate-self-signed --load-privkey "$work/ca.key" --template "$tmpl/ca.tmpl" \
   --outfile "$work/ca.pem"
ct --generate-privkey --no-text --key-type ecdsa --curve secp256r1 --outfile "$work/leaf.key"
ct --generate-certificate --load-privkey "$work/leaf.key" --load-ca-certificate "$work/ca.pem" \
   --load-ca-privkey "$work/ca.key" --template "$tmpl/leaf.tmpl" --outfile "$work/leaf.pem"
ct --generate-crl --load-ca-privkey "$work/ca.key" --load-ca-certificate "$work/ca.pem" \
   --load-certificate "$work/leaf.pem" --template "$tmpl/ca.tmpl" --outder \
   --outfile "$out/crl.der"
ct --generate-request --load-privkey "$work/leaf.key" --template "$tmpl/leaf.tmpl" --outder \
   --outfile "$out/req.der"
ct --certificate-info --infile "$work/ca.pem" --outder --outfile "$out/ca.der"
ct --certificate-info --infile "$work/leaf.pem" --outder --outfile "$out/leaf.der"
