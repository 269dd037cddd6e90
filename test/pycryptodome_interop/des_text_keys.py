#!/usr/bin/env python3
"""Prints DES keys made from texts, computed with pycryptodome's DES from the definitions of the
text-to-key helpers, one a line: "<text> <key> <key1> <key2>" (hex; "-" for the empty text):
the one-key form, then the two keys of the two-key form.
Arguments: a seed and the number of random texts; every length from 0 to 40 comes first."""
import random
import sys

try:
    from Cryptodome.Cipher import DES
except ImportError:  # the PyPI package's name
    from Crypto.Cipher import DES


def reverse_bits(j):
    return int(f"{j:08b}"[::-1], 2)


def odd_parity(key):
    out = bytearray()
    for b in key:
        high = b & 0xFE
        out.append(high | (bin(high).count("1") % 2 == 0))
    return bytes(out)


def checksum(text, key):
    """The last block of the text in DES-CBC under the key with the key as IV, the last
    partial block zero-filled; the IV itself for the empty text."""
    if not text:
        return key
    padded = text + bytes(-len(text) % 8)
    return DES.new(key, DES.MODE_CBC, iv=key).encrypt(padded)[-8:]


def fold(text, i_straight, i_key):
    keys = [bytearray(8), bytearray(8)]
    for i, j in enumerate(text):
        k = keys[i_key(i)]
        if i_straight(i):
            k[i % 8] ^= (j << 1) & 0xFF
        else:
            k[7 - i % 8] ^= reverse_bits(j)
    return [bytes(k) for k in keys]


def one_key(text):
    key = odd_parity(fold(text, lambda i: i % 16 < 8, lambda i: 0)[0])
    return odd_parity(checksum(text, key))


def two_keys(text):
    k1, k2 = fold(text, lambda i: i % 32 < 16, lambda i: 0 if i % 16 < 8 else 1)
    if len(text) <= 8:
        k2 = k1
    k1, k2 = odd_parity(k1), odd_parity(k2)
    return odd_parity(checksum(text, k1)), odd_parity(checksum(text, k2))


def main(seed, count):
    rng = random.Random(seed)
    texts = [bytes(rng.randrange(1, 256) for _ in range(n)) for n in range(41)]
    texts += [bytes(rng.randrange(1, 256) for _ in range(rng.randrange(0, 80)))
              for _ in range(count)]
    for t in texts:
        k1, k2 = two_keys(t)
        print(t.hex() if t else "-", one_key(t).hex(), k1.hex(), k2.hex())


if __name__ == "__main__":
    main(int(sys.argv[1]), int(sys.argv[2]))
