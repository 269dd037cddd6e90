#!/bin/sh
# Writes the signer certificates and keys of the CMP protection suites (test/cmp_protect/data),
# made by GnuTLS's certtool from the templates beside this script: a self-signed ECDSA CA and one
# signer under it for each of RSA, ECDSA P-256, Ed25519 and Ed448, certificates in DER and keys
# as certtool writes them (PEM). The output is committed; run again only to change it:
#   test/cmp_protect/make_data.sh
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out="$here/data"
tmpl="$here/templates"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
ct() { certtool "$@" >/dev/null 2>&1; }

ct --generate-privkey --no-text --key-type ecdsa --curve secp256r1 --outfile "$out/ca.key"
ct --generate-self-signed --load-privkey "$out/ca.key" --template "$tmpl/ca.tmpl" \
   --outfile "$work/ca.pem"
ct --certificate-info --infile "$work/ca.pem" --outder --outfile "$out/ca.der"
for kind in rsa ecdsa ed25519 ed448; do
  case $kind in
    rsa) ct --generate-privkey --no-text --key-type rsa --bits 2048 --outfile "$out/$kind.key" ;;
    ecdsa) ct --generate-privkey --no-text --key-type ecdsa --curve secp256r1 \
                --outfile "$out/$kind.key" ;;
    *) ct --generate-privkey --no-text --key-type "$kind" --outfile "$out/$kind.key" ;;
  esac
  ct --generate-certificate --load-privkey "$out/$kind.key" --load-ca-certificate "$work/ca.pem" \
     --load-ca-privkey "$out/ca.key" --template "$tmpl/leaf.tmpl" --outfile "$work/$kind.pem"
  ct --certificate-info --infile "$work/$kind.pem" --outder --outfile "$out/$kind.der"
done
