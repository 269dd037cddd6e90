#!/bin/sh
# Writes the enveloping tests' recipient certificates (test/cms/data/env_*), made by GnuTLS's
# certtool from the templates beside this script and issued by the suite's CA (make_data.sh):
# a second RSA recipient, and two P-256 key-agreement certificates, a recipient and a static
# originator. The output is committed; run again only to change it:
#   test/cms/make_env_data.sh
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out="$here/data"
tmpl="$here/templates"
ct() { certtool "$@" >/dev/null 2>&1; }

ct --generate-privkey --key-type rsa --bits 2048 --no-text --outfile "$out/env_rsa.key"
for leaf in env_ec env_ec_orig; do
  ct --generate-privkey --key-type ecdsa --curve secp256r1 --no-text --outfile "$out/$leaf.key"
done
for leaf in env_rsa env_ec env_ec_orig; do
  ct --generate-certificate --load-privkey "$out/$leaf.key" --load-ca-certificate "$out/ca.pem" \
     --load-ca-privkey "$out/ca.key" --template "$tmpl/$leaf.tmpl" --outfile "$out/$leaf.pem"
done
