#!/usr/bin/python3
"""Writes the seed corpus of the CMP server harness (fuzz/cmp_server.cc) into
fuzz/corpus/cmp_server.

The requests of the CMP message corpus (fuzz/corpus/cmp_msg, written by make_cmp_msg_corpus.py
from pyasn1-modules' rfc4210), one per file, and the sequences a server meets in a transaction:
a certificate request followed by its certConf, by a pollReq, and a genm followed by an error
message. The output is committed; run again only to change the corpus:
  fuzz/make_cmp_server_corpus.py
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.path.join(HERE, "corpus", "cmp_msg")
OUT = os.path.join(HERE, "corpus", "cmp_server")

SINGLE = ["ir", "cr", "kur", "p10cr", "rr", "genm", "error", "certConf", "pollReq"]
SEQUENCES = {"ir_certConf": ["ir", "certConf"], "cr_pollReq": ["cr", "pollReq", "pollReq"],
             "genm_error": ["genm", "error"], "p10cr_certConf": ["p10cr", "certConf"]}


def read(name):
    with open(os.path.join(SRC, name + ".der"), "rb") as f:
        return f.read()


def main():
    os.makedirs(OUT, exist_ok=True)
    for name in SINGLE:
        with open(os.path.join(OUT, name + ".der"), "wb") as f:
            f.write(read(name))
    for name, parts in SEQUENCES.items():
        with open(os.path.join(OUT, name + ".der"), "wb") as f:
            f.write(b"".join(read(p) for p in parts))


if __name__ == "__main__":
    main()
