#!/bin/sh
# Writes the RSA-PSS signers' keys and certificates (test/cms/data/pss*), made by GnuTLS's
# certtool from the templates beside this script and issued by the suite's CA (make_data.sh):
# a key without restrictions, and one restricted to SHA-384 with a salt of 20 bytes. The output
# is committed; run again only to change it:
#   test/cms/make_pss_data.sh
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out="$here/data"
tmpl="$here/templates"
ct() { certtool "$@" >/dev/null 2>&1; }

ct --generate-privkey --key-type rsa-pss --bits 2048 --no-text --outfile "$out/pss.key"
ct --generate-privkey --key-type rsa-pss --bits 2048 --hash sha384 --salt-size 20 --no-text \
   --outfile "$out/pss_sha384.key"
for leaf in pss pss_sha384; do
  ct --generate-certificate --load-privkey "$out/$leaf.key" --load-ca-certificate "$out/ca.pem" \
     --load-ca-privkey "$out/ca.key" --template "$tmpl/$leaf.tmpl" --outfile "$out/$leaf.pem"
done
