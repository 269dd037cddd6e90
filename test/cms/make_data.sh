#!/bin/sh
# Writes the CMS suite's data (test/cms/data), all made by GnuTLS's certtool from the templates
# beside this script: an RSA CA with a CRL, an RSA signer and a second leaf, and PKCS#7 / CMS
# SignedData messages signed by the signer over content.txt: attached, detached, with signed
# attributes, and a certificates-only message carrying both leaves and the CRL. The output is
# committed; run again only to change it:
#   test/cms/make_data.sh
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out="$here/data"
tmpl="$here/templates"
mkdir -p "$out"
ct() { certtool "$@" >/dev/null 2>&1; }

ct --generate-privkey --key-type rsa --bits 2048 --no-text --outfile "$out/ca.key"
ct --generate-self-signed --load-privkey "$out/ca.key" --template "$tmpl/ca.tmpl" \
   --outfile "$out/ca.pem"
for leaf in signer other; do
  ct --generate-privkey --key-type rsa --bits 2048 --no-text --outfile "$out/$leaf.key"
  ct --generate-certificate --load-privkey "$out/$leaf.key" --load-ca-certificate "$out/ca.pem" \
     --load-ca-privkey "$out/ca.key" --template "$tmpl/$leaf.tmpl" --outfile "$out/$leaf.pem"
done
ct --generate-crl --load-ca-privkey "$out/ca.key" --load-ca-certificate "$out/ca.pem" \
   --load-certificate "$out/other.pem" --template "$tmpl/crl.tmpl" --outfile "$out/ca.crl"

printf 'Hello from the CMS suite.\nSecond line.\n' > "$out/content.txt"
sign() {
  ct "$1" --load-privkey "$out/signer.key" --load-certificate "$out/signer.pem" \
     --infile "$out/content.txt" --outder --outfile "$out/$2"
}
sign --p7-sign signed_attached.der
sign --p7-detached-sign signed_detached.der
ct --p7-sign --p7-time --load-privkey "$out/signer.key" --load-certificate "$out/signer.pem" \
   --infile "$out/content.txt" --outder --outfile "$out/signed_time.der"
cat "$out/signer.pem" "$out/other.pem" > "$out/leaves.pem"
ct --p7-generate --load-certificate "$out/leaves.pem" --load-crl "$out/ca.crl" --outder \
   --outfile "$out/certs_only.der"
