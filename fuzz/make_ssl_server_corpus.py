#!/usr/bin/env python3
# Writes the corpus of fuzz/ssl_server.cc: ClientHello bodies (without the handshake header)
# that GnuTLS's gnutls-cli sends, caught on a loopback listener. Run again only to change them:
#   python3 fuzz/make_ssl_server_corpus.py fuzz/corpus/ssl_server
import os, socket, struct, subprocess, sys, tempfile

# An empty system priority file, so that only the given priorities count.
PRIO = os.path.join(tempfile.mkdtemp(), 'priority')
def capture(args, out):
    l = socket.socket(); l.bind(('127.0.0.1', 0)); l.listen(1)
    port = l.getsockname()[1]
    env = dict(os.environ, GNUTLS_SYSTEM_PRIORITY_FILE=PRIO)
    p = subprocess.Popen(['gnutls-cli', '--insecure', '--port', str(port), '127.0.0.1'] + args,
                         stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    l.settimeout(10)
    c, _ = l.accept(); c.settimeout(5)
    data = b''
    while len(data) < 5 or len(data) < 5 + struct.unpack('>H', data[3:5])[0]:
        chunk = c.recv(65536)
        if not chunk: break
        data += chunk
    rec = data[5:5 + struct.unpack('>H', data[3:5])[0]]
    assert rec[0] == 1
    body = rec[4:4 + int.from_bytes(rec[1:4], 'big')]
    open(out, 'wb').write(body)
    c.close(); p.kill(); p.wait()
open(PRIO, 'w').close()
d = sys.argv[1]
capture([], d + '/gnutls-default.bin')
capture(['--priority', 'NORMAL:-VERS-ALL:+VERS-TLS1.2'], d + '/gnutls-tls12.bin')
capture(['--priority', 'NORMAL:-VERS-ALL:+VERS-TLS1.3:-GROUP-ALL:+GROUP-SECP384R1'], d + '/gnutls-tls13-p384.bin')
capture(['--alpn', 'h2', '--alpn', 'http/1.1', '--sni-hostname', 'server.test'], d + '/gnutls-alpn-sni.bin')
