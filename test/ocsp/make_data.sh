#!/bin/sh
# Writes the certificates, keys and requests the OCSP suite reads (test/ocsp/data), made by
# GnuTLS's certtool and ocsptool from the templates beside this script: a CA, two leaves under
# it, a delegated responder certificate, and an ocsptool request for the first leaf; a second CA
# with a responder of its own, a certificate of the first CA's name on another key and one of
# the first CA's key under another name; a responder on a P-256 key. The output is committed;
# run again only to change it:
#   test/ocsp/make_data.sh
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out="$here/data"
tmpl="$here/templates"
mkdir -p "$out"
ct() { certtool "$@" >/dev/null 2>&1; }

ct --generate-privkey --no-text --key-type rsa --bits 2048 --outfile "$out/ca.key"
ct --generate-self-signed --load-privkey "$out/ca.key" --template "$tmpl/ca.tmpl" \
   --outfile "$out/ca.pem"
for c in leaf leaf2 responder; do
  ct --generate-privkey --no-text --key-type rsa --bits 2048 --outfile "$out/$c.key"
  ct --generate-certificate --load-privkey "$out/$c.key" --load-ca-certificate "$out/ca.pem" \
     --load-ca-privkey "$out/ca.key" --template "$tmpl/$c.tmpl" --outfile "$out/$c.pem"
done
ocsptool --generate-request --no-nonce --load-issuer "$out/ca.pem" --load-cert "$out/leaf.pem" \
  --outfile "$out/req.der" >/dev/null 2>&1
ct --generate-privkey --no-text --key-type rsa --bits 2048 --outfile "$out/ca2.key"
ct --generate-self-signed --load-privkey "$out/ca2.key" --template "$tmpl/ca2.tmpl" \
   --outfile "$out/ca2.pem"
for c in impostor responder2; do
  ct --generate-privkey --no-text --key-type rsa --bits 2048 --outfile "$out/$c.key"
done
for c in impostor responder2 twin; do
  key="$out/$c.key"
  [ "$c" = twin ] && key="$out/ca.key"
  ct --generate-certificate --load-privkey "$key" --load-ca-certificate "$out/ca2.pem" \
     --load-ca-privkey "$out/ca2.key" --template "$tmpl/$c.tmpl" --outfile "$out/$c.pem"
done
# A delegated responder on a P-256 key, whose key match allocates.
ct --generate-privkey --no-text --key-type ecdsa --curve secp256r1 --outfile "$out/responder_ec.key"
ct --generate-certificate --load-privkey "$out/responder_ec.key" --load-ca-certificate "$out/ca.pem" \
   --load-ca-privkey "$out/ca.key" --template "$tmpl/responder_ec.tmpl" \
   --outfile "$out/responder_ec.pem"
