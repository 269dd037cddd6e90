"""Answers lines of "op args..." with GMP (gmpy2) and pycryptodome, one line per line.

isprime HEX                      1 when GMP finds HEX prime, else 0
powm B E M                       B^E mod M in hex
legendre A P                     the Legendre symbol (A | P) of an odd prime P: 1, -1 or 0
dsaverify P Q G Y HASH MSG R S   1 when pycryptodome accepts (R, S) on MSG, else 0
dsasign P Q G Y X HASH MSG       R S of a pycryptodome signature of MSG
"""
import sys

import gmpy2
from Cryptodome.Hash import SHA1, SHA224, SHA256, SHA384, SHA512
from Cryptodome.PublicKey import DSA
from Cryptodome.Signature import DSS

HASHES = {"SHA1": SHA1, "SHA-224": SHA224, "SHA-256": SHA256, "SHA-384": SHA384,
          "SHA-512": SHA512}


def h(s):
    return int(s, 16)


def sig_bytes(key, r, s):
    n = (int(key.q).bit_length() + 7) // 8
    return r.to_bytes(n, "big") + s.to_bytes(n, "big")


for line in sys.stdin:
    f = line.split()
    op = f[0]
    if op == "isprime":
        print(1 if gmpy2.is_prime(h(f[1]), 50) else 0)
    elif op == "powm":
        print(format(int(gmpy2.powmod(h(f[1]), h(f[2]), h(f[3]))), "x"))
    elif op == "legendre":
        print(int(gmpy2.legendre(h(f[1]), h(f[2]))))
    elif op == "dsaverify":
        p, q, g, y = (h(x) for x in f[1:5])
        key = DSA.construct((y, g, p, q), consistency_check=False)
        msg = HASHES[f[5]].new(bytes.fromhex(f[6]))
        try:
            DSS.new(key, "fips-186-3").verify(msg, sig_bytes(key, h(f[7]), h(f[8])))
            print(1)
        except ValueError:
            print(0)
    elif op == "dsasign":
        p, q, g, y, x = (h(v) for v in f[1:6])
        key = DSA.construct((y, g, p, q, x), consistency_check=False)
        sig = DSS.new(key, "fips-186-3").sign(HASHES[f[6]].new(bytes.fromhex(f[7])))
        n = len(sig) // 2
        print(sig[:n].hex(), sig[n:].hex())
    else:
        raise SystemExit("unknown op " + op)
