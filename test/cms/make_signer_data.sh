#!/bin/sh
# Writes the signers of other key types (test/cms/data/pss*, ed25519*, signed_ed25519*), made by
# GnuTLS's certtool from the templates beside this script and issued by the suite's CA
# (make_data.sh): an RSA-PSS key without restrictions, one restricted to SHA-384 with a salt of
# 20 bytes, and an Ed25519 key with two SignedData messages it signed over content.txt (RFC
# 8419), without and with signed attributes. The output is committed; run again only to change
# it:
#   test/cms/make_signer_data.sh
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out="$here/data"
tmpl="$here/templates"
ct() { certtool "$@" >/dev/null 2>&1; }

ct --generate-privkey --key-type rsa-pss --bits 2048 --no-text --outfile "$out/pss.key"
ct --generate-privkey --key-type rsa-pss --bits 2048 --hash sha384 --salt-size 20 --no-text \
   --outfile "$out/pss_sha384.key"
ct --generate-privkey --key-type ed25519 --no-text --outfile "$out/ed25519.key"
for leaf in pss pss_sha384 ed25519; do
  ct --generate-certificate --load-privkey "$out/$leaf.key" --load-ca-certificate "$out/ca.pem" \
     --load-ca-privkey "$out/ca.key" --template "$tmpl/$leaf.tmpl" --outfile "$out/$leaf.pem"
done
sign() {
  ct --p7-sign "$@" --load-privkey "$out/ed25519.key" --load-certificate "$out/ed25519.pem" \
     --infile "$out/content.txt" --outder
}
sign --outfile "$out/signed_ed25519.der"
sign --p7-time --outfile "$out/signed_ed25519_attrs.der"
