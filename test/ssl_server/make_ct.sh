#!/bin/sh
# Writes the transparency data the server suites read (test/ssl_server/data): two log keys
# (not kept), the log list naming the first, and an SCT from each log over server_ec.pem, signed
# by the model of test/ct/fixtures (python3-ecdsa). The output is committed; run again only to
# change it:
#   test/ssl_server/make_ct.sh
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out="$here/data"
model="$here/../ct/fixtures/sct_model.py"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
T=1600000000000

"$model" key "$work/log.pem"
"$model" key "$work/other.pem"
"$model" sct "$work/log.pem" x509 $T "" "$out/server_ec.pem" > "$out/server_ec_sct.hex"
"$model" sct "$work/other.pem" x509 $T "" "$out/server_ec.pem" > "$out/server_ec_sct_other_log.hex"
{
  echo "# The log that signed server_ec_sct.hex."
  echo "enabled_logs = server_log"
  echo
  echo "[server_log]"
  echo "description = Server test log"
  echo "key = $("$model" logid "$work/log.pem" | sed -n 2p)"
} > "$out/ct_logs.cnf"
