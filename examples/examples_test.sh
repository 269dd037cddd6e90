#!/bin/sh
# Runs the examples against independent peers: certificates made by certtool from the templates
# beside this script, a page fetched from gnutls-serv on 127.0.0.1, chains verified and refused
# with their reasons, a detached CMS signature that certtool verifies (and refuses once the
# file changed), a file fetched over HTTP/3 from ngtcp2's gtlsserver, and certificates enrolled
# over CMP from the library's server (in process and over HTTP) that certtool verifies.
# usage: examples_test.sh <scratch directory> <directory of the examples> [emulator command]
set -u
dir=$1
bin=$2
emulator=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$dir"
mkdir -p "$dir"
server_pid=
trickle_pid=
cleanup() {
  [ -n "$trickle_pid" ] && kill "$trickle_pid" 2>/dev/null
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
}
# Stops the peer started last and waits for it.
stop_server() {
  [ -n "$server_pid" ] || return 0
  kill "$server_pid" 2>/dev/null
  wait "$server_pid" 2>/dev/null
  server_pid=
}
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
issue cmp_client cmp_client root
key enrolled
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
# start_peer <port maker> <ready test> <log> <command...>: the peer on a port the system hands
# out (the argument PORT stands for it), ready once the test passes on that port; a port taken
# between our release and the peer's bind makes the peer exit, and another port is tried. Sets
# port and server_pid.
start_peer() {
  make_port=$1 ready=$2 log=$3
  shift 3
  port=
  for attempt in 1 2 3 4 5; do
    p=$($make_port)
    (
      n=$#
      for a; do
        [ "$a" = PORT ] && a=$p
        set -- "$@" "$a"
      done
      shift "$n"
      exec "$@"
    ) >"$log" 2>&1 &
    server_pid=$!
    deadline=$(($(date +%s) + 30))
    while kill -0 "$server_pid" 2>/dev/null && [ "$(date +%s)" -lt "$deadline" ]; do
      if $ready "$p"; then port=$p; return 0; fi
      sleep 0.1
    done
    stop_server
  done
  fail "$1 did not start: $(cat "$log")"
}
start_peer free_port accepts "$dir/server.log" gnutls-serv --http -p PORT \
  --x509certfile "$dir/server_chain.pem" --x509keyfile "$dir/server.key"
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
stop_server

# (d) The QUIC client against gtlsserver's HTTP/3 on a UDP port the system hands out: a file
# fetched byte for byte, a missing one refused, and the certificate refused for another name
# or root. The server holds the port once a bind of our own is refused.
udp_port() {
  python3 -c 'import socket; s = socket.socket(type=socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
udp_taken() {
  python3 -c '
import errno, socket, sys
s = socket.socket(type=socket.SOCK_DGRAM)
try:
    s.bind(("127.0.0.1", int(sys.argv[1])))
except OSError as e:
    sys.exit(0 if e.errno == errno.EADDRINUSE else 1)
sys.exit(1)' "$1"
}
mkdir -p "$dir/htdocs"
head -c 300007 /dev/urandom > "$dir/htdocs/file.bin"
start_peer udp_port udp_taken "$dir/h3server.log" /usr/sbin/gtlsserver -q -d "$dir/htdocs" \
  127.0.0.1 PORT "$dir/server.key" "$dir/server_chain.pem"
qc=$bin/tessrel_quic_client
timeout 60 $emulator "$qc" "127.0.0.1:$port" server.test "$dir/root.pem" /file.bin \
  >"$dir/fetched.bin" 2>"$dir/quic.err" || fail "quic client: $(cat "$dir/quic.err")"
grep -q "certificate verified for server.test" "$dir/quic.err" || fail "$(cat "$dir/quic.err")"
cmp -s "$dir/fetched.bin" "$dir/htdocs/file.bin" || fail "the fetched file differs: $(cat "$dir/quic.err")"
expect 1 "status 404" "$qc" "127.0.0.1:$port" server.test "$dir/root.pem" /missing.bin
expect 2 "certificate not verified: hostname mismatch" \
  "$qc" "127.0.0.1:$port" other.test "$dir/root.pem" /file.bin
expect 2 "certificate not verified: unable to get local issuer certificate" \
  "$qc" "127.0.0.1:$port" server.test "$dir/other_root.pem" /file.bin
stop_server

# (e) CMP enrolment: against the library's server in process, then over HTTP against the same
# server run by the example; each enrolled certificate verifies under the root, and a client
# whose certificate the server does not trust is refused.
ce=$bin/tessrel_cmp_enrol
verified() {
  certtool --verify --load-ca-certificate "$dir/root.pem" --infile "$1" >"$dir/verify.out" 2>&1 ||
    fail "certtool refused $1: $(cat "$dir/verify.out")"
  grep -q "Verified" "$dir/verify.out" || fail "not verified: $(cat "$dir/verify.out")"
}
expect 0 "enrolled: /CN=local.test" "$ce" local "$dir/root.pem" "$dir/root.key" \
  "$dir/cmp_client.pem" "$dir/cmp_client.key" "$dir/enrolled.key" local.test "$dir/local.pem"
verified "$dir/local.pem"
pubkey() { certtool --pubkey-info "$@" 2>/dev/null | sed -n '/BEGIN PUBLIC KEY/,/END PUBLIC KEY/p'; }
[ "$(pubkey --infile "$dir/local.pem")" = "$(pubkey --load-privkey "$dir/enrolled.key")" ] ||
  fail "the enrolled certificate is not for the new key"
expect 1 "server status: PKIStatus: rejection" "$ce" local "$dir/other_root.pem" "$dir/other_root.key" \
  "$dir/cmp_client.pem" "$dir/cmp_client.key" "$dir/enrolled.key" local.test "$dir/refused.pem"

rm -f "$dir/cmp.port"
# Bad requests, each answered "400 Bad Request" while the server goes on: a body of random
# bytes, the first half of a DER certificate, an empty body, a POST without Content-Length, and
# a body cut short of its Content-Length.
head -c 10 /dev/urandom > "$dir/random.bin"
ct --certificate-info --infile "$dir/local.pem" --outder --outfile "$dir/local.der"
size=$(wc -c < "$dir/local.der")
head -c $((size / 2)) "$dir/local.der" > "$dir/half.der"
: > "$dir/empty.bin"
bad_posts="random.bin:- half.der:- empty.bin:- random.bin:none half.der:$size"
# A CMP message (an unprotected genm from and to empty names, RFC 4210 section 5.1), which the
# server answers with a CMP error message, followed by padding to the largest body the server
# reads (1 MiB) and to one byte more, which it must refuse unread.
python3 - "$dir" <<'PY'
import sys
genm = bytes.fromhex("3011" "300b" "020102" "a4023000" "a4023000" "b5023000")
for name, size in (("at_bound.bin", 1 << 20), ("over_bound.bin", (1 << 20) + 1)):
    with open(sys.argv[1] + "/" + name, "wb") as f:
        f.write(genm + bytes(size - len(genm)))
PY
# post <body file> <Content-Length, - for the file's size, none for no header>: the status
# line of the server's answer, "reset" when the connection was reset before one came (the
# socket's time-outs bound the wait).
post() {
  python3 - "$(cat "$dir/cmp.port")" "$1" "$2" <<'PY'
import socket, sys
port, path, length = int(sys.argv[1]), sys.argv[2], sys.argv[3]
body = open(path, "rb").read()
head = b"POST /pkix/ HTTP/1.0\r\nContent-Type: application/pkixcmp\r\n"
if length != "none":
    head += b"Content-Length: %d\r\n" % (len(body) if length == "-" else int(length))
s = socket.create_connection(("127.0.0.1", port), 10)
s.settimeout(30)
answer = b""
try:
    s.sendall(head + b"\r\n" + body)
    s.shutdown(socket.SHUT_WR)
    while True:
        chunk = s.recv(4096)
        if not chunk:
            break
        answer += chunk
except socket.timeout:
    raise
except OSError:
    pass
print(answer.split(b"\r\n", 1)[0].decode("latin-1") or "reset")
PY
}
# The bad requests; a body at the bound and one over it; a client that resets its connection
# before its answer (the answer must not end the server); a client that trickles its header a
# byte every 2 seconds, cut off at the request deadline (20 seconds) so that the enrolment
# behind it, an initialization request and its confirmation, is served; a request whose next
# byte comes only past that deadline.
$emulator "$ce" serve "$dir/root.pem" "$dir/root.key" "$dir/cmp.port" 12 >"$dir/cmpserver.log" 2>&1 &
server_pid=$!
deadline=$(($(date +%s) + 30))
while [ ! -s "$dir/cmp.port" ] && kill -0 "$server_pid" 2>/dev/null && [ "$(date +%s)" -lt "$deadline" ]; do
  sleep 0.1
done
[ -s "$dir/cmp.port" ] || fail "the CMP server did not start: $(cat "$dir/cmpserver.log")"
for case in $bad_posts; do
  status=$(post "$dir/${case%%:*}" "${case#*:}")
  [ "$status" = "HTTP/1.0 400 Bad Request" ] ||
    fail "bad POST $case: answered \"$status\": $(cat "$dir/cmpserver.log")"
done
status=$(post "$dir/at_bound.bin" -)
[ "$status" = "HTTP/1.0 200 OK" ] || fail "a body at the bound: answered \"$status\""
status=$(post "$dir/over_bound.bin" -)
case $status in
  "HTTP/1.0 400 Bad Request" | reset) ;;
  *) fail "a body over the bound: answered \"$status\"" ;;
esac
python3 - "$(cat "$dir/cmp.port")" <<'PY'
import socket, struct, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), 10)
s.sendall(b"POST /pkix/ HTTP/1.0\r\n")
s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
s.close()
PY
# The status line of the answer a slow client gets: read until the server closes or the
# time-out, the given word when nothing came.
cat >"$dir/answer.py" <<'PY'
import socket
def status_line(s, timeout, nothing):
    s.settimeout(timeout)
    answer = b""
    try:
        while True:
            chunk = s.recv(4096)
            if not chunk:
                break
            answer += chunk
    except (ConnectionError, socket.timeout):
        pass
    return answer.split(b"\r\n", 1)[0].decode("latin-1") or nothing
PY
rm -f "$dir/trickle.started"
PYTHONPATH="$dir" python3 - "$(cat "$dir/cmp.port")" "$dir/trickle.started" >"$dir/trickle.out" 2>&1 <<'PY' &
import select, socket, sys
from answer import status_line
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), 10)
# At most 60 bytes, two minutes: the header never ends, and the server's answer stops it.
head = b"POST /pkix/ HTTP/1.0\r\nX-Slow: " + b"x" * 40
for i in range(60):
    try:
        s.send(head[i:i + 1])
    except ConnectionError:
        break
    if i == 0:
        open(sys.argv[2], "w").close()
    if select.select([s], [], [], 2)[0]:
        break
print(status_line(s, 30, "closed"))
PY
trickle_pid=$!
deadline=$(($(date +%s) + 30))
while [ ! -e "$dir/trickle.started" ] && kill -0 "$trickle_pid" 2>/dev/null && [ "$(date +%s)" -lt "$deadline" ]; do
  sleep 0.1
done
[ -e "$dir/trickle.started" ] ||
  fail "the slow client did not connect: $(cat "$dir/trickle.out"); $(cat "$dir/cmpserver.log")"
expect 0 "enrolled: /CN=remote.test" "$ce" "http://127.0.0.1:$(cat "$dir/cmp.port")/pkix/" \
  "$dir/root.pem" "$dir/cmp_client.pem" "$dir/cmp_client.key" "$dir/enrolled.key" remote.test \
  "$dir/remote.pem"
verified "$dir/remote.pem"
wait "$trickle_pid"
trickle_pid=
[ "$(cat "$dir/trickle.out")" = "HTTP/1.0 408 Request Timeout" ] ||
  fail "the slow client: $(cat "$dir/trickle.out")"
# A request whose next byte the server finds only after its deadline (it was stopped in
# between): answered "408 Request Timeout" at once, not waited on any longer.
PYTHONPATH="$dir" python3 - "$(cat "$dir/cmp.port")" "$server_pid" >"$dir/stopped.out" 2>&1 <<'PY'
import os, signal, socket, sys, time
from answer import status_line
port, pid = int(sys.argv[1]), int(sys.argv[2])
s = socket.create_connection(("127.0.0.1", port), 10)
s.send(b"P")
ends = (":%04X" % port, ":%04X" % s.getsockname()[1])
def unread():
    # The bytes waiting at the server's end of this connection, from the kernel's table.
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if fields[1].endswith(ends[0]) and fields[2].endswith(ends[1]):
                return int(fields[4].split(":")[1], 16)
    return None
limit = time.monotonic() + 30
while unread() != 0 and time.monotonic() < limit:
    time.sleep(0.01)
if unread() != 0:
    print("not read")
    sys.exit()
# The server has begun the request: stop it past its 20-second deadline, with a byte waiting.
os.kill(pid, signal.SIGSTOP)
try:
    s.send(b"O")
    time.sleep(21)
finally:
    os.kill(pid, signal.SIGCONT)
print(status_line(s, 10, "held"))
PY
[ "$(cat "$dir/stopped.out")" = "HTTP/1.0 408 Request Timeout" ] ||
  fail "the client found late: $(cat "$dir/stopped.out")"
wait "$server_pid" || fail "the CMP server: $(cat "$dir/cmpserver.log")"
server_pid=
echo "examples pass"
