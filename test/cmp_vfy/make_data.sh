#!/bin/sh
# Writes the certificates, keys, CRL and request of the CMP message and validation suites
# (test/cmp_vfy/data), made by GnuTLS's certtool from the templates beside this script: a
# self-signed ECDSA CA with server certificates under it for RSA, ECDSA P-256 and Ed25519 (with a
# subjectAltName), one that expired in 2021, one that its CRL revokes, an RSA one whose key usage
# lacks digitalSignature, a second CA with a server certificate of its own, a self-signed Ed25519
# CA, and an ECDSA PKCS#10 request asking for a key usage. Certificates, CRL and request in DER,
# keys as certtool writes them (PEM). The output is committed; run again only to change it:
#   test/cmp_vfy/make_data.sh
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out="$here/data"
tmpl="$here/templates"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
ct() { certtool "$@" >/dev/null 2>&1; }
der() { ct --certificate-info --infile "$work/$1.pem" --outder --outfile "$out/$1.der"; }
key() {
  case $2 in
    rsa) ct --generate-privkey --no-text --key-type rsa --bits 2048 --outfile "$out/$1.key" ;;
    ecdsa) ct --generate-privkey --no-text --key-type ecdsa --curve secp256r1 \
                --outfile "$out/$1.key" ;;
    *) ct --generate-privkey --no-text --key-type "$2" --outfile "$out/$1.key" ;;
  esac
}
# name, CA name, template
issue() {
  ct --generate-certificate --load-privkey "$out/$1.key" --load-ca-certificate "$work/$2.pem" \
     --load-ca-privkey "$out/$2.key" --template "$tmpl/$3.tmpl" --outfile "$work/$1.pem"
  der "$1"
}

for ca in ca other_ca edca; do
  case $ca in edca) key $ca ed25519 ;; *) key $ca ecdsa ;; esac
  ct --generate-self-signed --load-privkey "$out/$ca.key" --template "$tmpl/$ca.tmpl" \
     --outfile "$work/$ca.pem"
  der $ca
done
for kind in rsa ecdsa ed25519; do
  key $kind $kind
  issue $kind ca leaf
done
key revoked ecdsa
issue revoked ca revoked
key noku rsa
issue noku ca noku
key expired ecdsa
issue expired ca expired
key other ecdsa
issue other other_ca leaf
ct --generate-crl --load-ca-privkey "$out/ca.key" --load-ca-certificate "$work/ca.pem" \
   --load-certificate "$work/revoked.pem" --template "$tmpl/crl.tmpl" --outfile "$work/crl.pem"
ct --crl-info --infile "$work/crl.pem" --outder --outfile "$out/crl.der"
key request ecdsa
ct --generate-request --load-privkey "$out/request.key" --template "$tmpl/request.tmpl" \
   --outfile "$work/request.pem"
ct --crq-info --infile "$work/request.pem" --outder --outfile "$out/request.der"
