#!/bin/sh
# Makes the certificates of the general-name unit suite with GnuTLS's certtool from the
# templates of the name interop suite; the output is committed so that the unit suite (also
# under the sanitizers and on the target) needs no peer. Run from this directory.
set -eu
t=../../x509_names_interop/templates
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
certtool --generate-privkey --key-type ecdsa --curve secp256r1 --outfile "$dir/key.pem"
certtool --generate-self-signed --load-privkey "$dir/key.pem" --template $t/ca.tmpl \
  --outfile ca.pem
for name in wild partial badstars abc cn_and_dns mail ip nc_dns_ca; do
  certtool --generate-certificate --load-privkey "$dir/key.pem" --load-ca-certificate ca.pem \
    --load-ca-privkey "$dir/key.pem" --template $t/$name.tmpl --outfile $name.pem
done
