#!/bin/sh
# Runs the examples against independent peers: certificates made by certtool from the templates
# beside this script, a page fetched from gnutls-serv on 127.0.0.1, chains verified and refused
# with their reasons, and a detached CMS signature that certtool verifies (and refuses once the
# file changed).
# usage: examples_test.sh <scratch directory> <directory of the examples> [emulator command]
set -u
dir=$1
bin=$2
emulator=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$dir"
mkdir -p "$dir"
server_pid=
cleanup() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

ct() { certtool "$@" >/dev/null 2>&1 || fail "certtool $*"; }
key() { ct --generate-privkey --no-text --key-type ecdsa --curve secp256r1 --outfile "$dir/$1.key"; }
issue() {  # name, template, issuer
  key "$1"
  ct --generate-certificate --load-privkey "$dir/$1.key" --template "$here/templates/$2.tmpl" \
     --load-ca-certificate "$dir/$3.pem" --load-ca-privkey "$dir/$3.key" --outfile "$dir/$1.pem"
}
for root in root other_root; do
  key $root
  ct --generate-self-signed --load-privkey "$dir/$root.key" \
     --template "$here/templates/$root.tmpl" --outfile "$dir/$root.pem"
done
issue intermediate intermediate root
issue server server intermediate
issue expired expired root
issue signer signer root
cat "$dir/server.pem" "$dir/intermediate.pem" > "$dir/server_chain.pem"

# expect <wanted status> <text the output holds> <command...>
expect() {
  want=$1 text=$2
  shift 2
  out=$(timeout 60 $emulator "$@" 2>&1)
  rc=$?
  [ "$rc" -eq "$want" ] || fail "$*: exit status $rc, not $want: $out"
  case $out in
    *"$text"*) ;;
    *) fail "$*: no \"$text\" in: $out" ;;
  esac
}

# (b) Chain verification: the verdict and its reason.
cv=$bin/tessrel_chain_verify
expect 0 "server.pem: verified (ok)" "$cv" "$dir/root.pem" "$dir/server.pem" "$dir/intermediate.pem"
expect 2 "not verified at depth 0: unable to get local issuer certificate" \
  "$cv" "$dir/root.pem" "$dir/server.pem"
expect 2 "not verified at depth 1: unable to get local issuer certificate" \
  "$cv" "$dir/other_root.pem" "$dir/server.pem" "$dir/intermediate.pem"
expect 2 "not verified at depth 0: certificate has expired" "$cv" "$dir/root.pem" "$dir/expired.pem"

# (c) A detached signature that certtool verifies against the root, and refuses for other data.
printf 'a file to sign\n' > "$dir/content.txt"
expect 0 "signed" "$bin/tessrel_cms_sign" "$dir/signer.pem" "$dir/signer.key" "$dir/content.txt" \
  "$dir/content.p7s"
certtool --p7-verify --inder --load-ca-certificate "$dir/root.pem" --load-data "$dir/content.txt" \
  --infile "$dir/content.p7s" >"$dir/verify.out" 2>&1 || fail "certtool refused: $(cat "$dir/verify.out")"
printf 'another file\n' > "$dir/other.txt"
if certtool --p7-verify --inder --load-ca-certificate "$dir/root.pem" --load-data "$dir/other.txt" \
     --infile "$dir/content.p7s" >/dev/null 2>&1; then
  fail "certtool verified the signature over other data"
fi

# (a) The TLS client against gnutls-serv's page on a port the system hands out; a port taken
# between our release and the server's bind makes the server exit, and another port is tried.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
accepts() {
  python3 -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1).close()' "$1" 2>/dev/null
}
port=
for attempt in 1 2 3 4 5; do
  p=$(free_port)
  gnutls-serv --http -p "$p" --x509certfile "$dir/server_chain.pem" \
    --x509keyfile "$dir/server.key" >"$dir/server.log" 2>&1 &
  server_pid=$!
  deadline=$(($(date +%s) + 30))
  while kill -0 "$server_pid" 2>/dev/null && [ "$(date +%s)" -lt "$deadline" ]; do
    if accepts "$p"; then port=$p; break; fi
    sleep 0.1
  done
  [ -n "$port" ] && break
  kill "$server_pid" 2>/dev/null
  wait "$server_pid" 2>/dev/null
  server_pid=
done
[ -n "$port" ] || fail "gnutls-serv did not start: $(cat "$dir/server.log")"
tc=$bin/tessrel_tls_client
expect 0 "certificate verified for server.test" "$tc" "127.0.0.1:$port" server.test "$dir/root.pem"
case $out in
  *"HTTP/1.0 200 OK"*"GnuTLS"*) ;;
  *) fail "no page in: $out" ;;
esac
expect 2 "certificate not verified: hostname mismatch" \
  "$tc" "127.0.0.1:$port" other.test "$dir/root.pem"
expect 2 "certificate not verified: unable to get local issuer certificate" \
  "$tc" "127.0.0.1:$port" server.test "$dir/other_root.pem"
echo "examples pass"
