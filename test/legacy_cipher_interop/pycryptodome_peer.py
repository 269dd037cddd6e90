#!/usr/bin/env python3
"""Encrypts with python3-pycryptodome: one request a line on standard input,
"ALGORITHM MODE KEY IV EFFECTIVE-BITS DATA" (hex fields, "-" for an empty one), and one line of
ciphertext hex on standard output. CFB uses 64-bit segments."""
import sys

from Cryptodome.Cipher import ARC2, CAST, Blowfish

MODULES = {"BF": Blowfish, "CAST": CAST, "RC2": ARC2}


def field(text):
    return b"" if text == "-" else bytes.fromhex(text)


def main():
    for line in sys.stdin:
        if not line.strip():
            continue
        alg, mode, key, iv, bits, data = line.split()
        module = MODULES[alg]
        key, iv, data = field(key), field(iv), field(data)
        extra = {"effective_keylen": int(bits)} if alg == "RC2" else {}
        if mode == "ECB":
            cipher = module.new(key, module.MODE_ECB, **extra)
        elif mode == "CBC":
            cipher = module.new(key, module.MODE_CBC, iv=iv, **extra)
        elif mode == "OFB":
            cipher = module.new(key, module.MODE_OFB, iv=iv, **extra)
        else:
            cipher = module.new(key, module.MODE_CFB, iv=iv, segment_size=64, **extra)
        print(cipher.encrypt(data).hex())


main()
