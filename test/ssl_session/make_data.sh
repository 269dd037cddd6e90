#!/bin/sh
# Writes the peer certificate the session suites store in sessions (test/ssl_session/data), made
# by GnuTLS's certtool from the template beside this script. The output is committed; run again
# only to change it:
#   test/ssl_session/make_data.sh
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out="$here/data"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"
ct() { certtool "$@" >/dev/null 2>&1; }

ct --generate-privkey --key-type ecdsa --curve secp256r1 --outfile "$tmp/peer.key"
ct --generate-self-signed --load-privkey "$tmp/peer.key" --template "$here/templates/peer.tmpl" \
   --outfile "$out/peer.pem"
