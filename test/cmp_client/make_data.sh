#!/bin/sh
# Writes the certificates, keys, request and CRLs of the CMP client suite (test/cmp_client/data),
# made by GnuTLS's certtool from the templates beside this script: an ECDSA CA; under it an
# enrolled certificate for each of an RSA, an ECDSA P-256 and an Ed25519 key, and an ECDSA
# certificate the scripted server signs its answers with; a PKCS#10 request of
# the ECDSA key; two CRLs of the CA; an expired self-signed CA; and a root key rollover (old and
# new self-signed roots of the same name, the new key certified by the old one and the old key by
# the new one). Certificates, request and CRLs in DER, keys as certtool writes them (PEM). The
# output is committed; run again only to change it:
#   test/cmp_client/make_data.sh
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out="$here/data"
tmpl="$here/templates"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
ct() { certtool "$@" >/dev/null 2>&1; }
der() { ct --certificate-info --infile "$work/$1.pem" --outder --outfile "$out/$1.der"; }
ec_key() { ct --generate-privkey --no-text --key-type ecdsa --curve secp256r1 --outfile "$1"; }

ec_key "$work/ca.key"
ct --generate-self-signed --load-privkey "$work/ca.key" --template "$tmpl/ca.tmpl" \
   --outfile "$work/ca.pem"
der ca
for kind in rsa ecdsa ed25519; do
  case $kind in
    rsa) ct --generate-privkey --no-text --key-type rsa --bits 2048 --outfile "$out/ee_$kind.key" ;;
    ecdsa) ec_key "$out/ee_$kind.key" ;;
    *) ct --generate-privkey --no-text --key-type "$kind" --outfile "$out/ee_$kind.key" ;;
  esac
  ct --generate-certificate --load-privkey "$out/ee_$kind.key" --load-ca-certificate \
     "$work/ca.pem" --load-ca-privkey "$work/ca.key" --template "$tmpl/ee.tmpl" \
     --outfile "$work/ee_$kind.pem"
  der "ee_$kind"
done
ec_key "$out/srv.key"
ct --generate-certificate --load-privkey "$out/srv.key" --load-ca-certificate "$work/ca.pem" \
   --load-ca-privkey "$work/ca.key" --template "$tmpl/srv.tmpl" --outfile "$work/srv.pem"
der srv
ct --generate-request --load-privkey "$out/ee_ecdsa.key" --template "$tmpl/ee.tmpl" --outder \
   --outfile "$out/req.der"
ct --generate-crl --load-ca-privkey "$work/ca.key" --load-ca-certificate "$work/ca.pem" \
   --template "$tmpl/ca.tmpl" --outder --outfile "$out/crl1.der"
ct --generate-crl --load-ca-privkey "$work/ca.key" --load-ca-certificate "$work/ca.pem" \
   --template "$tmpl/crl2.tmpl" --outder --outfile "$out/crl2.der"

ec_key "$work/expired.key"
ct --generate-self-signed --load-privkey "$work/expired.key" --template "$tmpl/expired.tmpl" \
   --outfile "$work/expired.pem"
der expired

ec_key "$work/old.key"
ec_key "$work/new.key"
ct --generate-self-signed --load-privkey "$work/old.key" --template "$tmpl/old.tmpl" \
   --outfile "$work/old.pem"
ct --generate-self-signed --load-privkey "$work/new.key" --template "$tmpl/new.tmpl" \
   --outfile "$work/new.pem"
ct --generate-certificate --load-privkey "$work/new.key" --load-ca-certificate "$work/old.pem" \
   --load-ca-privkey "$work/old.key" --template "$tmpl/newwithold.tmpl" \
   --outfile "$work/newwithold.pem"
ct --generate-certificate --load-privkey "$work/old.key" --load-ca-certificate "$work/new.pem" \
   --load-ca-privkey "$work/new.key" --template "$tmpl/oldwithnew.tmpl" \
   --outfile "$work/oldwithnew.pem"
for c in old new newwithold oldwithnew; do der "$c"; done
