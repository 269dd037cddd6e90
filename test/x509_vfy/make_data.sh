#!/bin/sh
# Writes the certificates of the verification suite's key-read test (test/x509_vfy/data), made by
# GnuTLS's certtool from the templates beside this script: a self-signed CA of each of an RSA
# 2048, an ECDSA P-256 and an Ed25519 key, and an ECDSA P-256 leaf under each, all in DER. The
# output is committed; run again only to change it:
#   test/x509_vfy/make_data.sh
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out="$here/data"
tmpl="$here/templates"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
ct() { certtool "$@" >/dev/null 2>&1; }
der() { ct --certificate-info --infile "$work/$1.pem" --outder --outfile "$out/$1.der"; }

ct --generate-privkey --no-text --key-type ecdsa --curve secp256r1 --outfile "$work/leaf.key"
for kind in rsa ecdsa ed25519; do
  case $kind in
    rsa) ct --generate-privkey --no-text --key-type rsa --bits 2048 --outfile "$work/$kind.key" ;;
    ecdsa) ct --generate-privkey --no-text --key-type ecdsa --curve secp256r1 \
                --outfile "$work/$kind.key" ;;
    *) ct --generate-privkey --no-text --key-type "$kind" --outfile "$work/$kind.key" ;;
  esac
  ct --generate-self-signed --load-privkey "$work/$kind.key" --template "$tmpl/ca.tmpl" \
     --outfile "$work/${kind}_ca.pem"
  der "${kind}_ca"
  ct --generate-certificate --load-privkey "$work/leaf.key" --load-ca-certificate \
     "$work/${kind}_ca.pem" --load-ca-privkey "$work/$kind.key" --template "$tmpl/leaf.tmpl" \
     --outfile "$work/${kind}_leaf.pem"
  der "${kind}_leaf"
done
