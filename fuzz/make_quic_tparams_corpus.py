#!/usr/bin/python3
"""Writes the corpus of fuzz/quic_tparams.cc: transport-parameter blocks laid out by hand from
RFC 9000 section 18, each led by the harness's flag octet (0x01 the channel is a server, 0x02 it
took a Retry). The ids match the harness's fixed ones. Run again only to change them:
  fuzz/make_quic_tparams_corpus.py
"""
import os

from make_quic_wire_pkt_corpus import vlint

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "quic_tparams")

INIT_DCID = bytes(0x10 + i for i in range(8))
INIT_SCID = bytes(0x20 + i for i in range(8))
RETRY_SCID = bytes(0x30 + i for i in range(8))


def tp(pid, value):
    return vlint(pid) + vlint(len(value)) + value


def tp_int(pid, v):
    return tp(pid, vlint(v))


def preferred_addr(cid_len):
    return (bytes([192, 0, 2, 1]) + (4433).to_bytes(2, "big") + bytes(range(16)) +
            (4434).to_bytes(2, "big") + bytes([cid_len]) + bytes(0x80 + i for i in range(cid_len))
            + bytes(0xF0 + i for i in range(16)))


def main():
    os.makedirs(OUT, exist_ok=True)
    server_ids = tp(0x00, INIT_DCID) + tp(0x0F, INIT_SCID)
    full = (server_ids + tp_int(0x01, 30000) + tp(0x02, bytes(range(16))) + tp_int(0x03, 1472) +
            tp_int(0x04, 1 << 20) + tp_int(0x05, 1 << 18) + tp_int(0x06, 1 << 18) +
            tp_int(0x07, 1 << 18) + tp_int(0x08, 100) + tp_int(0x09, 3) + tp_int(0x0A, 3) +
            tp_int(0x0B, 25) + tp(0x0C, b"") + tp(0x0D, preferred_addr(8)) + tp_int(0x0E, 8))
    seeds = {
        "server-full": bytes([0]) + full,
        "server-minimal": bytes([0]) + server_ids,
        "server-after-retry": bytes([2]) + server_ids + tp(0x10, RETRY_SCID),
        "server-unknown-ids": bytes([0]) + server_ids + tp(0x3A, b"") + tp(0x20, b"\x01\x02"),
        "client-block": bytes([1]) + tp(0x0C, b"") + tp(0x0F, INIT_SCID) + tp_int(0x01, 30000) +
                        tp_int(0x03, 1200) + tp_int(0x0E, 2) + tp_int(0x04, 786432) +
                        tp_int(0x05, 524288) + tp_int(0x06, 524288) + tp_int(0x07, 524288) +
                        tp_int(0x08, 100) + tp_int(0x09, 100),
        "repeated": bytes([0]) + server_ids + tp_int(0x01, 1) + tp_int(0x01, 2),
        "truncated": bytes([0]) + server_ids + bytes([0x04, 0x04, 0x80]),
    }
    for name in sorted(seeds):
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(seeds[name])


if __name__ == "__main__":
    main()
