#!/usr/bin/env python3
"""Print INTEGER, ENUMERATED and BIT STRING values with their DER encodings made by pyasn1.

Lines: "INTEGER <decimal> <hex DER>", "ENUMERATED <decimal> <hex DER>",
"BITS <bits as 0/1, '-' for none> <hex DER>". Random values come from a fixed seed plus the
boundary values of every width up to 2^200.
"""
import random
import sys

from pyasn1.codec.der import encoder
from pyasn1.type import univ


def main():
    rng = random.Random(int(sys.argv[1]) if len(sys.argv) > 1 else 20)
    ints = {0, 1, -1, 127, 128, -128, -129, 255, 256, -256, -32769, 2**63 - 1, -(2**63), 2**63,
            2**64 - 1, 2**64, -(2**64)}
    for bits in range(1, 201):
        for v in (2**bits, 2**bits - 1, 2**bits + 1):
            ints.update({v, -v})
    for _ in range(2000):
        bits = rng.randint(1, 300)
        ints.add(rng.getrandbits(bits) * rng.choice((1, -1)))
    for v in sorted(ints):
        print("INTEGER", v, encoder.encode(univ.Integer(v)).hex())
    enums = {0, 1, -1, 2**31 - 1, -(2**31), 2**63 - 1, -(2**63)}
    for _ in range(300):
        enums.add(rng.randint(-(2**63), 2**63 - 1))
    for v in sorted(enums):
        print("ENUMERATED", v, encoder.encode(univ.Enumerated(v)).hex())
    bitstrings = ["", "1", "0", "10000000", "00000001", "100000001", "0000000000000001"]
    for _ in range(1000):
        n = rng.randint(0, 90)
        bitstrings.append("".join(rng.choice("01") for _ in range(n)))
    for b in bitstrings:
        print("BITS", b or "-", encoder.encode(univ.BitString(binValue=b)).hex())


if __name__ == "__main__":
    main()
