#!/bin/sh
# Writes the PKCS#7 suite's data (test/pkcs7/data), all made by GnuTLS's certtool from the
# templates beside this script: an ECDSA CA with a CRL, an ECDSA signer, an RSA recipient, a stray RSA key, and
# SignedData messages signed by the signer over content.txt: attached (DER and PEM), detached,
# with signed attributes, and a certificates-only message with the CRL. The output is committed; run again
# only to change it:
#   test/pkcs7/make_data.sh
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out="$here/data"
tmpl="$here/templates"
mkdir -p "$out"
ct() { certtool "$@" >/dev/null 2>&1; }

ct --generate-privkey --key-type ecdsa --curve secp256r1 --no-text --outfile "$out/ca.key"
ct --generate-self-signed --load-privkey "$out/ca.key" --template "$tmpl/ca.tmpl" \
   --outfile "$out/ca.pem"
ct --generate-privkey --key-type ecdsa --curve secp256r1 --no-text --outfile "$out/signer.key"
ct --generate-certificate --load-privkey "$out/signer.key" --load-ca-certificate "$out/ca.pem" \
   --load-ca-privkey "$out/ca.key" --template "$tmpl/signer.tmpl" --outfile "$out/signer.pem"
ct --generate-privkey --key-type rsa --bits 2048 --no-text --outfile "$out/recipient.key"
ct --generate-certificate --load-privkey "$out/recipient.key" --load-ca-certificate "$out/ca.pem" \
   --load-ca-privkey "$out/ca.key" --template "$tmpl/recipient.tmpl" --outfile "$out/recipient.pem"
# The signer's key certified for TLS clients only: not fit for S/MIME signing.
ct --generate-certificate --load-privkey "$out/signer.key" --load-ca-certificate "$out/ca.pem" \
   --load-ca-privkey "$out/ca.key" --template "$tmpl/tls_only.tmpl" --outfile "$out/tls_only.pem"
# An RSA key no certificate here belongs to: the wrong key for a recipient.
ct --generate-privkey --key-type rsa --bits 2048 --no-text --outfile "$out/stranger.key"
ct --generate-crl --load-ca-privkey "$out/ca.key" --load-ca-certificate "$out/ca.pem" \
   --template "$tmpl/crl.tmpl" --outfile "$out/ca.crl"

printf 'Hello from the PKCS#7 suite.\nSecond line.\n' > "$out/content.txt"
sign() {
  ct "$@" --load-privkey "$out/signer.key" --load-certificate "$out/signer.pem" \
     --infile "$out/content.txt"
}
sign --p7-sign --outder --outfile "$out/signed_attached.der"
sign --p7-sign --outfile "$out/signed_attached.pem"
sign --p7-detached-sign --outder --outfile "$out/signed_detached.der"
sign --p7-sign --p7-time --outder --outfile "$out/signed_time.der"
ct --p7-generate --load-certificate "$out/signer.pem" --load-crl "$out/ca.crl" --outder \
   --outfile "$out/certs_only.der"
