#!/usr/bin/python3
"""Writes the corpus of fuzz/dtls_server.cc: the first datagram that GnuTLS's gnutls-cli sends
over DTLS, caught on a loopback UDP socket, each led by its length in two octets as the harness
reads its input; and one ClientHello split into two handshake fragments in two records, for
the reassembly. Run again only to change them:
  fuzz/make_dtls_server_corpus.py
"""
import os
import socket
import subprocess
import tempfile

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "dtls_server")
# An empty system priority file, so that only the given priorities count.
PRIO = os.path.join(tempfile.mkdtemp(), "priority")


def capture(args):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    s.settimeout(10)
    port = s.getsockname()[1]
    env = dict(os.environ, GNUTLS_SYSTEM_PRIORITY_FILE=PRIO)
    p = subprocess.Popen(["gnutls-cli", "--udp", "--insecure", "--port", str(port),
                          "127.0.0.1"] + args, stdin=subprocess.PIPE,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    try:
        data, _ = s.recvfrom(65536)
    finally:
        p.kill()
        p.wait()
        s.close()
    assert data[0] == 22 and data[13] == 1
    return data


def framed(*datagrams):
    return b"".join(len(d).to_bytes(2, "big") + d for d in datagrams)


def split(record):
    # One handshake message (12-octet header after the 13-octet record header) in two
    # fragments, each in a record of its own with the next sequence number.
    hs = record[13:]
    length = int.from_bytes(hs[1:4], "big")
    body = hs[12:12 + length]
    half = length // 2
    out = []
    for i, (off, part) in enumerate(((0, body[:half]), (half, body[half:]))):
        frag = hs[:6] + off.to_bytes(3, "big") + len(part).to_bytes(3, "big") + part
        seq = int.from_bytes(record[5:11], "big") + i
        out.append(record[:5] + seq.to_bytes(6, "big") + len(frag).to_bytes(2, "big") + frag)
    return out


def main():
    open(PRIO, "w").close()
    os.makedirs(OUT, exist_ok=True)
    default = capture([])
    corpus = {
        "gnutls-default": framed(default),
        "gnutls-dtls10": framed(capture(["--priority", "NORMAL:-VERS-ALL:+VERS-DTLS1.0"])),
        "gnutls-alpn-sni": framed(capture(["--alpn", "coap", "--sni-hostname", "server.test"])),
        "gnutls-fragmented": framed(*split(default)),
        "gnutls-repeated": framed(default, default),
    }
    for name, data in corpus.items():
        with open(os.path.join(OUT, name + ".bin"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
