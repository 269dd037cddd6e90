#!/usr/bin/python3
"""Independent answers for the RSA differential runs, over GMP (gmpy2) and pycryptodome's HMAC.

  primes HEX...            each number is prime (gmpy2.is_prime, 50 rounds): "1" or "0" each
  key N E D P Q            |p - q| and d as SP 800-56B asks: "lcm" when d e = 1 mod lcm(p-1, q-1)
                           and d < lcm, "phi" when only mod (p-1)(q-1), then the bits of |p - q|
  implicit N D CT          the PKCS#1 v1.5 implicit-rejection output for ciphertext CT: the
                           message of a valid block, else the synthetic message (hex, may be "")
"""
import sys

import gmpy2
from Cryptodome.Hash import HMAC, SHA256


def i2b(x, n):
    return int(x).to_bytes(n, "big")


def prf(key, label, nbytes):
    out = b""
    i = 0
    bits = (nbytes * 8).to_bytes(2, "big")
    while len(out) < nbytes:
        out += HMAC.new(key, i.to_bytes(2, "big") + label + bits, SHA256).digest()
        i += 1
    return out[:nbytes]


def implicit(n, d, ct):
    k = (n.bit_length() + 7) // 8
    em = i2b(gmpy2.powmod(int.from_bytes(ct, "big"), d, n), k)
    # KDK = HMAC-SHA-256(SHA-256(d as k bytes), ciphertext left-padded to k bytes).
    kdk = HMAC.new(SHA256.new(i2b(d, k)).digest(), ct.rjust(k, b"\0"), SHA256).digest()
    synthetic = prf(kdk, b"message", k)
    cand = prf(kdk, b"length", 256)
    max_len = k - 10
    mask = max_len
    for s in (1, 2, 4, 8):
        mask |= mask >> s
    synth_len = 0
    for i in range(0, 256, 2):
        c = int.from_bytes(cand[i:i + 2], "big") & mask
        if c < max_len:
            synth_len = c
    good = em[0] == 0 and em[1] == 2
    zero = em.find(b"\0", 2)
    if zero < 10:
        good = False
    if good:
        return em[zero + 1:]
    return synthetic[k - synth_len:]


def main():
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == "primes":
        print(" ".join("1" if gmpy2.is_prime(gmpy2.mpz(a, 16), 50) else "0" for a in args))
    elif cmd == "key":
        n, e, d, p, q = (gmpy2.mpz(a, 16) for a in args)
        assert n == p * q
        lcm = gmpy2.lcm(p - 1, q - 1)
        kind = "lcm" if (d * e) % lcm == 1 and d < lcm else "phi" if (d * e) % ((p - 1) * (q - 1)) == 1 else "bad"
        print(kind, int(abs(p - q)).bit_length())
    elif cmd == "implicit":
        n, d = gmpy2.mpz(args[0], 16), gmpy2.mpz(args[1], 16)
        print(implicit(n, d, bytes.fromhex(args[2])).hex())
    else:
        sys.exit("unknown command")


if __name__ == "__main__":
    main()
