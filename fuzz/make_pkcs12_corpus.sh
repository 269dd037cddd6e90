#!/bin/sh
# Writes the pkcs12 harness's corpus (fuzz/corpus/pkcs12): files GnuTLS's certtool makes from
# the PKCS#12 suite's key and certificates (password "pw"), under PBES2 and a PKCS#12 scheme,
# one whose key bag holds a plain key, and a cut-off file. The output is committed; run again
# only to change it:
#   fuzz/make_pkcs12_corpus.sh
set -eu
here=$(cd "$(dirname "$0")" && pwd)
data="$here/../test/pkcs12/data"
out="$here/corpus/pkcs12"
mkdir -p "$out"
chain=$(mktemp)
trap 'rm -f "$chain"' EXIT
cat "$data/leaf.pem" "$data/ca.pem" > "$chain"
p12() {
  certtool --to-p12 --load-privkey "$data/leaf.key" --load-certificate "$chain" --p12-name leaf \
    --password pw --pkcs-cipher "$1" --outder --outfile "$out/$2" </dev/null >/dev/null 2>&1
}
p12 aes-256 certtool-pbes2-aes256.der
p12 rc2-40 certtool-pbe-rc2-40.der
p12 none certtool-plain-key.der
head -c 700 "$out/certtool-pbe-rc2-40.der" > "$out/certtool-truncated.der"
