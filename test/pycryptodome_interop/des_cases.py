#!/usr/bin/env python3
"""Prints DES and Triple-DES cases computed by pycryptodome, one a line:
"<cipher name> <pad 0|1> <key> <iv> <plaintext> <ciphertext>" (hex; "-" for empty).
Arguments: a seed and the number of cases per cipher. Random keys, IVs and lengths."""
import random
import sys

try:
    from Cryptodome.Cipher import DES, DES3
except ImportError:  # the PyPI package's name
    from Crypto.Cipher import DES, DES3

# name, module, key length, mode, CFB segment size in bits, whole blocks only
CIPHERS = [
    ("DES-ECB", DES, 8, DES.MODE_ECB, None, True),
    ("DES-CBC", DES, 8, DES.MODE_CBC, None, True),
    ("DES-OFB", DES, 8, DES.MODE_OFB, None, False),
    ("DES-CFB", DES, 8, DES.MODE_CFB, 64, False),
    ("DES-CFB8", DES, 8, DES.MODE_CFB, 8, False),
    ("DES-EDE3-ECB", DES3, 24, DES3.MODE_ECB, None, True),
    ("DES-EDE3-CBC", DES3, 24, DES3.MODE_CBC, None, True),
    ("DES-EDE3-OFB", DES3, 24, DES3.MODE_OFB, None, False),
    ("DES-EDE3-CFB", DES3, 24, DES3.MODE_CFB, 64, False),
    ("DES-EDE3-CFB8", DES3, 24, DES3.MODE_CFB, 8, False),
    ("DES-EDE-ECB", DES3, 16, DES3.MODE_ECB, None, True),
    ("DES-EDE-CBC", DES3, 16, DES3.MODE_CBC, None, True),
    ("DES-EDE-OFB", DES3, 16, DES3.MODE_OFB, None, False),
    ("DES-EDE-CFB", DES3, 16, DES3.MODE_CFB, 64, False),
]


def hexs(b):
    return b.hex() if b else "-"


def new(module, key, mode, iv, segment):
    if mode == module.MODE_ECB:
        return module.new(key, mode)
    if segment is not None:
        return module.new(key, mode, iv=iv, segment_size=segment)
    return module.new(key, mode, iv=iv)


def main(seed, count):
    rng = random.Random(seed)
    rand = lambda n: bytes(rng.getrandbits(8) for _ in range(n))
    for name, module, keylen, mode, segment, whole in CIPHERS:
        for _ in range(count):
            while True:
                key = rand(keylen)
                try:  # a Triple-DES key that falls back to single DES is refused
                    new(module, key, mode, rand(8), segment)
                    break
                except ValueError:
                    pass
            iv = b"" if mode == module.MODE_ECB else rand(8)
            n = 8 * rng.randrange(0, 24) if whole else rng.randrange(0, 200)
            pt = rand(n)
            ct = new(module, key, mode, iv, segment).encrypt(pt)
            print(name, 0, hexs(key), hexs(iv), hexs(pt), hexs(ct))
        if mode == module.MODE_CBC:  # PKCS#7 padding, done here by hand
            for _ in range(count):
                key, iv = rand(keylen), rand(8)
                pt = rand(rng.randrange(0, 60))
                k = 8 - len(pt) % 8
                ct = new(module, key, mode, iv, segment).encrypt(pt + bytes([k]) * k)
                print(name, 1, hexs(key), hexs(iv), hexs(pt), hexs(ct))


if __name__ == "__main__":
    main(int(sys.argv[1]), int(sys.argv[2]))
