#!/bin/sh
# Writes the certificates and keys the client interop suite reads (test/ssl_client_interop/data),
# all made by GnuTLS's certtool from the templates beside this script: a root with server leaves
# for RSA-2048, RSA-PSS, ECDSA P-256 and P-384 and Ed25519 keys, an expired RSA leaf, a client
# certificate, and an RSA leaf under a second root the clients do not trust. The output is
# committed; run again only to change it:
#   test/ssl_client_interop/make_data.sh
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
key --key-type rsa --bits 2048 --outfile "$out/other_root.key"
ct --generate-self-signed --load-privkey "$out/other_root.key" \
   --template "$tmpl/other_root.tmpl" --outfile "$out/other_root.pem"

key --key-type rsa --bits 2048 --outfile "$out/rsa.key"
key --key-type rsa-pss --bits 2048 --outfile "$out/rsa_pss.key"
key --key-type ecdsa --curve secp256r1 --outfile "$out/ec256.key"
key --key-type ecdsa --curve secp384r1 --outfile "$out/ec384.key"
key --key-type ed25519 --outfile "$out/ed25519.key"
key --key-type rsa --bits 2048 --outfile "$out/expired.key"
key --key-type ecdsa --curve secp256r1 --outfile "$out/client.key"
key --key-type rsa --bits 2048 --outfile "$out/untrusted.key"
for leaf in rsa rsa_pss ec256 ec384 ed25519 expired client; do
  t="$tmpl/leaf_$leaf.tmpl"
  [ "$leaf" = client ] && t="$tmpl/client.tmpl"
  ct --generate-certificate --load-privkey "$out/$leaf.key" --load-ca-certificate "$out/root.pem" \
     --load-ca-privkey "$out/root.key" --template "$t" --outfile "$out/$leaf.pem"
done
ct --generate-certificate --load-privkey "$out/untrusted.key" \
   --load-ca-certificate "$out/other_root.pem" --load-ca-privkey "$out/other_root.key" \
   --template "$tmpl/leaf_untrusted.tmpl" --outfile "$out/untrusted.pem"

# PKCS#8 forms of the RSA and P-256 leaf keys, which botan's tls_server reads.
for leaf in rsa ec256; do
  ct --to-p8 --load-privkey "$out/$leaf.key" --password= --no-text --outfile "$out/$leaf.p8"
done
