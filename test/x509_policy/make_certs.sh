#!/bin/sh
# Makes the committed chain of the policy unit suite with GnuTLS's certtool, from the policy
# suite's templates: an anchor, a CA asserting anyPolicy and an end certificate asserting P1.
set -e
here=$(dirname "$0")
tmpl="$here/../x509_policy_interop/templates"
out="$here/data"
for name in root ca leaf; do
  certtool --generate-privkey --key-type ecdsa --curve secp256r1 --outfile "$out/$name.key"
done
certtool --generate-self-signed --load-privkey "$out/root.key" --template "$tmpl/root.tmpl" \
  --outfile "$out/root.pem"
certtool --generate-certificate --load-privkey "$out/ca.key" --load-ca-certificate "$out/root.pem" \
  --load-ca-privkey "$out/root.key" --template "$tmpl/ca_any.tmpl" --outfile "$out/ca.pem"
certtool --generate-certificate --load-privkey "$out/leaf.key" --load-ca-certificate "$out/ca.pem" \
  --load-ca-privkey "$out/ca.key" --template "$tmpl/leaf_p1.tmpl" --outfile "$out/leaf.pem"
