#!/bin/sh
# Writes the data the configuration-command suite reads besides test/ssl_cert/data: DH domain
# parameters in PEM made by GnuTLS's certtool. The output is committed; run again only to change
# it:
#   test/ssl_tlsrest/make_data.sh
set -eu
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$here/data"
certtool --generate-dh-params --bits 2048 --no-text --outfile "$here/data/dh2048.pem" >/dev/null 2>&1
