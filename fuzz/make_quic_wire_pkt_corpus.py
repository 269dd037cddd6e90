#!/usr/bin/python3
"""Writes the corpus of fuzz/quic_wire_pkt.cc: QUIC version 1 packets laid out by hand from
RFC 9000 section 17, each led by the harness's flag octet (short connection-id length in the
low bits, 0x20 partial, 0x40 without data). Run again only to change them:
  fuzz/make_quic_wire_pkt_corpus.py
"""
import os

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "quic_wire_pkt")


def vlint(v):
    if v < 1 << 6:
        return bytes([v])
    if v < 1 << 14:
        return (v | 0x4000).to_bytes(2, "big")
    if v < 1 << 30:
        return (v | 0x80000000).to_bytes(4, "big")
    return (v | 0xC000000000000000).to_bytes(8, "big")


def cid(n, base):
    return bytes([n]) + bytes((base + i) & 0xFF for i in range(n))


def long_pkt(type_bits, dcid, scid, pn, payload, token=None):
    first = 0xC0 | type_bits << 4 | (len(pn) - 1)
    out = bytes([first]) + (1).to_bytes(4, "big") + dcid + scid
    if token is not None:
        out += vlint(len(token)) + token
    return out + vlint(len(pn) + len(payload)) + pn + payload


def main():
    os.makedirs(OUT, exist_ok=True)
    body = bytes(range(40))
    seeds = {
        "initial-token": bytes([0]) + long_pkt(0, cid(8, 0x83), cid(0, 0), b"\x00\x00\x00\x02",
                                               body, token=b"token"),
        "initial-partial": bytes([0x20]) + long_pkt(0, cid(20, 1), cid(20, 0x40), b"\x07", body,
                                                    token=b""),
        "handshake-nodata": bytes([0x40]) + long_pkt(2, cid(4, 9), cid(4, 0x90), b"\x01\x02",
                                                     body),
        "coalesced": bytes([0]) + long_pkt(0, cid(8, 1), cid(8, 2), b"\x01", body, token=b"")
        + long_pkt(2, cid(8, 1), cid(8, 2), b"\x01\x02\x03", body)
        + bytes([0x41]) + bytes(range(8)) + b"\x12\x34" + body,
        "one-rtt": bytes([8]) + bytes([0x43]) + bytes(range(8)) + b"\x01\x02\x03\x04" + body,
        "one-rtt-partial": bytes([0x20]) + bytes([0x5F]) + b"\xaa" * 4 + body,
        "retry": bytes([0]) + bytes([0xF5]) + (1).to_bytes(4, "big") + cid(0, 0) + cid(8, 0xF0)
        + b"token" + bytes(16),
        "version-negotiation": bytes([0]) + bytes([0x80]) + bytes(4) + cid(8, 1) + cid(8, 2)
        + (1).to_bytes(4, "big") + (0xFF00001D).to_bytes(4, "big"),
    }
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
