#!/usr/bin/python3
"""Writes the corpus of fuzz/quic_qrx.cc: the protected packets of RFC 9001 appendix A, read from
the shared vectors' rfc9001.txt, each led by the harness's flag octet (0x01 receive as a server,
0x02 allow 1-RTT processing from the start, the short connection-id length above). Run again
only to change them:
  fuzz/make_quic_qrx_corpus.py [path/to/rfc9001.txt]
"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "quic_qrx")


def block(text, marker):
    start = text.index("~~~\n", text.index(marker)) + 4
    return bytes.fromhex(re.sub(r"\s", "", text[start:text.index("~~~", start)]))


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        HERE, "..", "..", "shared", "vectors", "standards", "rfc9001.txt")
    with open(path) as f:
        text = f.read()
    client_initial = block(text, "The resulting protected packet is")
    server_initial = block(text, "The final protected packet is then")
    retry = block(text, "This shows a Retry packet")
    chacha = bytes.fromhex(re.search(r"packet = ([0-9a-f]+)", text).group(1))
    seeds = {
        "client-initial": bytes([0x01]) + client_initial,
        "server-initial": bytes([0x00]) + server_initial,
        "retry": bytes([0x00]) + retry,
        "chacha-short-header": bytes([0x02]) + chacha,
        "chacha-deferred": bytes([0x00]) + chacha,
        "coalesced": bytes([0x02]) + server_initial + chacha,
    }
    os.makedirs(OUT, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
