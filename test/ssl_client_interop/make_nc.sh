#!/bin/sh
# Writes the name-constrained chains the client interop suite serves besides those of
# make_data.sh, all made by GnuTLS's certtool from the templates beside this script and issued
# by the suite's root: an intermediate excluding the DNS names at and below bad.test with a
# leaf named only by the common name *.bad.test and one named only by x.bad.test., and an
# intermediate excluding "bad.test." (a trailing dot) with a leaf for a.bad.test. Each leaf's
# PEM file holds its intermediate after it, for gnutls-serv to send. The output is committed;
# run again only to change it:
#   test/ssl_client_interop/make_nc.sh
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out="$here/data"
tmpl="$here/templates"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ct() { certtool "$@" >/dev/null 2>&1; }
key() { ct --generate-privkey --no-text --key-type ecdsa --curve secp256r1 --outfile "$1"; }

for ca in nc_ca nc_dot_ca; do
  key "$tmp/$ca.key"
  ct --generate-certificate --load-privkey "$tmp/$ca.key" --load-ca-certificate "$out/root.pem" \
     --load-ca-privkey "$out/root.key" --template "$tmpl/$ca.tmpl" --outfile "$tmp/$ca.pem"
done
for pair in nc_wild:nc_ca nc_dot:nc_ca nc_below_dot:nc_dot_ca; do
  leaf=${pair%%:*}
  ca=${pair#*:}
  key "$out/$leaf.key"
  ct --generate-certificate --load-privkey "$out/$leaf.key" --load-ca-certificate "$tmp/$ca.pem" \
     --load-ca-privkey "$tmp/$ca.key" --template "$tmpl/leaf_$leaf.tmpl" --outfile "$tmp/$leaf.pem"
  cat "$tmp/$leaf.pem" "$tmp/$ca.pem" > "$out/$leaf.pem"
done
