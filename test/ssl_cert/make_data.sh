#!/bin/sh
# Writes the certificates and keys the certificate-set suite reads (test/ssl_cert/data), all made
# by GnuTLS's certtool from the templates beside this script: an RSA root and intermediate, and
# leaves under the intermediate with RSA, ECDSA P-256 (one that may sign, one whose key usage
# allows only certificate signing), Ed25519 and RSA-1024 keys, each with its chain file (leaf,
# intermediate). The output is committed; run again only to change it:
#   test/ssl_cert/make_data.sh
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out="$here/data"
tmpl="$here/templates"
mkdir -p "$out"
ct() { certtool "$@" >/dev/null 2>&1; }
key() { ct --generate-privkey --no-text "$@"; }

key --key-type rsa --bits 2048 --outfile "$out/root.key"
ct --generate-self-signed --load-privkey "$out/root.key" --template "$tmpl/root.tmpl" \
   --outfile "$out/root.pem"
key --key-type rsa --bits 2048 --outfile "$out/inter.key"
ct --generate-certificate --load-privkey "$out/inter.key" --load-ca-certificate "$out/root.pem" \
   --load-ca-privkey "$out/root.key" --template "$tmpl/inter.tmpl" --outfile "$out/inter.pem"

key --key-type rsa --bits 2048 --outfile "$out/rsa.key"
key --key-type rsa --bits 2048 --outfile "$out/rsa_other.key"
key --key-type rsa --bits 1024 --outfile "$out/rsa1024.key"
key --key-type ecdsa --curve secp256r1 --outfile "$out/ec.key"
key --key-type ecdsa --curve secp256r1 --outfile "$out/ec_nosign.key"
key --key-type ed25519 --outfile "$out/ed25519.key"
for leaf in rsa rsa_other rsa1024 ec ec_nosign ed25519; do
  ct --generate-certificate --load-privkey "$out/$leaf.key" --load-ca-certificate "$out/inter.pem" \
     --load-ca-privkey "$out/inter.key" --template "$tmpl/leaf_$leaf.tmpl" \
     --outfile "$out/$leaf.pem"
  cat "$out/$leaf.pem" "$out/inter.pem" > "$out/${leaf}_chain.pem"
done

# DER forms of the RSA leaf and its key, and its key as a PKCS#8 file under a pass phrase.
ct --certificate-info --infile "$out/rsa.pem" --outder --outfile "$out/rsa.der"
ct --key-info --infile "$out/rsa.key" --outder --outfile "$out/rsa.key.der"
ct --to-p8 --load-privkey "$out/rsa.key" --password "unit-pass" --outfile "$out/rsa_enc.key"
