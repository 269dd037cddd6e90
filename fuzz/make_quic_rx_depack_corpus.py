#!/usr/bin/python3
"""Writes the corpus of fuzz/quic_rx_depack.cc: runs of packets, each a type octet (0 Initial,
1 Handshake, 2 0-RTT, 3 1-RTT), a two-byte big-endian length and the frames, typed from RFC 9000
section 19. Run again only to change them:
  fuzz/make_quic_rx_depack_corpus.py
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "quic_rx_depack")

INITIAL, HANDSHAKE, ZERO_RTT, ONE_RTT = 0, 1, 2, 3


def pkt(kind, frames):
    # Short payloads are padded so that header protection has its sample.
    body = frames + bytes(max(0, 20 - len(frames)))
    return bytes([kind]) + len(body).to_bytes(2, "big") + body


def main():
    cid = bytes([0x77] * 8)
    token = bytes([0x99] * 16)
    seeds = {
        "crypto-initial-handshake": pkt(INITIAL, bytes.fromhex("060005") + b"hello")
        + pkt(HANDSHAKE, bytes.fromhex("0600030102030203000000")),
        "streams": pkt(ONE_RTT, bytes.fromhex("0e0d0002aabb") + bytes.fromhex("0f010003ccddee"))
        + pkt(ONE_RTT, bytes.fromhex("040d0703") + bytes.fromhex("050100"))
        + pkt(ZERO_RTT, bytes.fromhex("0a0502ffee")),
        "flow-control": pkt(ONE_RTT, bytes.fromhex("10448011014400120a13051400150100160517ff"))
        + pkt(ONE_RTT, bytes.fromhex("0e01c00000000007fff0") + b"\x01" + b"x"),
        # The channel's start sent Initial packet 0 (the ClientHello) and nothing else.
        "acks": pkt(INITIAL, bytes.fromhex("0200000000"))
        + pkt(INITIAL, bytes.fromhex("030000000000010203")),
        "acks-unsent": pkt(HANDSHAKE, bytes.fromhex("020a00020002000101"))
        + pkt(ONE_RTT, bytes.fromhex("030500000000010203")),
        "connection-ids": pkt(ONE_RTT, bytes.fromhex("18010008") + cid + token)
        + pkt(ONE_RTT, bytes.fromhex("1a0102030405060708") + bytes.fromhex("1b0102030405060708")),
        "close": pkt(ONE_RTT, bytes.fromhex("0703616263") + bytes.fromhex("1e"))
        + pkt(INITIAL, bytes.fromhex("1c0a080362796521")),
        "violations": pkt(ZERO_RTT, bytes.fromhex("0200000000"))
        + pkt(ONE_RTT, bytes.fromhex("4001")) + pkt(ONE_RTT, bytes.fromhex("1f")),
    }
    os.makedirs(OUT, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
