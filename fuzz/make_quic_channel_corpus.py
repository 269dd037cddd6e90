#!/usr/bin/python3
"""Writes the corpus of fuzz/quic_channel.cc: runs of records, each an operation octet (0 a 1-RTT
packet of frames from the server, 2 the clock moved on by the length in milliseconds, with no
bytes, 3 a stream the client opens and sends the bytes on), a two-byte big-endian length and the
bytes, the frames typed from RFC 9000 section 19. Run again only to change them:
  fuzz/make_quic_channel_corpus.py
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "quic_channel")

FRAMES, CLOCK, WRITE = 0, 2, 3


def rec(op, data=b""):
    return bytes([op]) + len(data).to_bytes(2, "big") + data


def frames(hexes, *raw):
    return rec(FRAMES, bytes.fromhex(hexes) + b"".join(raw))


def wait(ms):
    return bytes([CLOCK]) + ms.to_bytes(2, "big")


def main():
    cid = bytes([0x77] * 8)
    token = bytes([0x99] * 16)
    seeds = {
        # The server opens its first bidirectional stream (id 1) and sends on it in two parts.
        "server-stream": frames("0a0103", b"abc") + frames("0f010302", b"de") + frames("01"),
        # The client sends on stream 0; the server acknowledges, raises credit, then stops it.
        "client-stream": rec(WRITE, b"hello, server")
        + frames("020100000100")
        + frames("1100448010448012051305")
        + frames("05000104000102"),
        "flow-control": frames("10448011014400120a13051400150100160517ff")
        + frames("0e01c00000000007fff001", b"x"),
        "connection-ids": frames("18010008", cid, token) + frames("1900")
        + frames("1a0102030405060708") + frames("07036162631e"),
        "close": frames("1c0a080362796521") + wait(10) + wait(1000),
        "app-close": rec(WRITE, b"x" * 200) + frames("1d2a00026f6b") + wait(3000),
        "idle": rec(WRITE, b"ping") + wait(200) + wait(2000) + wait(40000),
        "violations": frames("1e") + frames("0b02034142") + frames("4001") + frames("1f"),
    }
    os.makedirs(OUT, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
