#!/bin/sh
# Writes the certificates and keys the QUIC echo server presents (data/ beside this script), made
# by GnuTLS's certtool from the templates here: an ECDSA P-256 root and a server leaf for
# "quic.test" and 127.0.0.1. The output is committed; run again only to change it:
#   test/support/ngtcp2_echo_server/make_data.sh
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out="$here/data"
tmpl="$here/templates"
mkdir -p "$out"
ct() { certtool "$@" >/dev/null 2>&1; }

ct --generate-privkey --no-text --key-type ecdsa --curve secp256r1 --outfile "$out/root.key"
ct --generate-self-signed --load-privkey "$out/root.key" --template "$tmpl/root.tmpl" \
   --outfile "$out/root.pem"
ct --generate-privkey --no-text --key-type ecdsa --curve secp256r1 --outfile "$out/server.key"
ct --generate-certificate --load-privkey "$out/server.key" --load-ca-certificate "$out/root.pem" \
   --load-ca-privkey "$out/root.key" --template "$tmpl/server.tmpl" --outfile "$out/server.pem"
