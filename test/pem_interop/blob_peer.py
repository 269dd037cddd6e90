#!/usr/bin/env python3
"""A model of the published Microsoft key-blob and PVK layouts, with python3-pycryptodome's
RSA and DSA key generation, SHA-1 and ARC4. All integers little-endian.

  blob_peer.py rsa <bits>    prints "n e d p q dmp1 dmq1 iqmp", then the public and private
                             blobs of a fresh key (hex, one a line)
  blob_peer.py dsa <bits>    prints "p q g y x", then the public and private blobs
  blob_peer.py pvk <level> <pass> <salt hex> <key type>
                             private blob hex on stdin; prints the PVK file (level 0: clear;
                             1: RC4 under the first 5 bytes of SHA-1(salt || pass), padded with
                             zeros to 16; 2: under its first 16 bytes)
  blob_peer.py unpvk <level> <pass>
                             PVK file hex on stdin; prints the private blob, decrypted as that
                             level gives
"""
import struct
import sys

try:
    from Cryptodome.Cipher import ARC4
    from Cryptodome.Hash import SHA1
    from Cryptodome.PublicKey import DSA, RSA
except ImportError:  # the PyPI package's name
    from Crypto.Cipher import ARC4
    from Crypto.Hash import SHA1
    from Crypto.PublicKey import DSA, RSA

PVK_MAGIC = 0xB0B5F11E


def le(v, n):
    return v.to_bytes(n, "little")


def header(blob_type, keyalg, magic, bits):
    return struct.pack("<BBHIII", blob_type, 2, 0, keyalg, magic, bits)


def rsa_blobs(k):
    bits = k.n.bit_length()
    n, h = (bits + 7) // 8, (bits + 15) // 16
    body = le(k.e, 4) + le(k.n, n)
    pub = header(6, 0xA400, 0x31415352, bits) + body
    priv = (header(7, 0xA400, 0x32415352, bits) + body + le(k.p, h) + le(k.q, h) +
            le(k.d % (k.p - 1), h) + le(k.d % (k.q - 1), h) + le(pow(k.q, -1, k.p), h) +
            le(k.d, n))
    return pub, priv


def dsa_blobs(k):
    bits = k.p.bit_length()
    n = (bits + 7) // 8
    pqg = le(k.p, n) + le(k.q, 20) + le(k.g, n)
    pub = header(6, 0x2200, 0x31535344, bits) + pqg + le(k.y, n) + b"\xff" * 24
    priv = header(7, 0x2200, 0x32535344, bits) + pqg + le(k.x, 20) + b"\xff" * 24
    return pub, priv


def rc4_key(level, password, salt):
    key = SHA1.new(salt + password).digest()[:16]
    return key[:5] + b"\0" * 11 if level == 1 else key


def pvk(level, password, salt, key_type, blob):
    if level:
        blob = blob[:8] + ARC4.new(rc4_key(level, password, salt)).encrypt(blob[8:])
    else:
        salt = b""
    return struct.pack("<IIIIII", PVK_MAGIC, 0, key_type, 1 if level else 0, len(salt),
                       len(blob)) + salt + blob


def unpvk(level, password, data):
    magic, _, _, _, saltlen, keylen = struct.unpack("<IIIIII", data[:24])
    assert magic == PVK_MAGIC
    salt, blob = data[24:24 + saltlen], data[24 + saltlen:24 + saltlen + keylen]
    assert len(blob) == keylen
    if saltlen:
        blob = blob[:8] + ARC4.new(rc4_key(level, password, salt)).decrypt(blob[8:])
    return blob


def main():
    cmd = sys.argv[1]
    if cmd == "check":
        return
    if cmd == "rsa":
        k = RSA.generate(int(sys.argv[2]))
        print(" ".join("%x" % v for v in (k.n, k.e, k.d, k.p, k.q, k.d % (k.p - 1),
                                          k.d % (k.q - 1), pow(k.q, -1, k.p))))
        for b in rsa_blobs(k):
            print(b.hex())
    elif cmd == "dsa":
        k = DSA.generate(int(sys.argv[2]))
        print(" ".join("%x" % v for v in (k.p, k.q, k.g, k.y, k.x)))
        for b in dsa_blobs(k):
            print(b.hex())
    elif cmd == "pvk":
        blob = bytes.fromhex(sys.stdin.read().strip())
        print(pvk(int(sys.argv[2]), sys.argv[3].encode(), bytes.fromhex(sys.argv[4]),
                  int(sys.argv[5]), blob).hex())
    elif cmd == "unpvk":
        print(unpvk(int(sys.argv[2]), sys.argv[3].encode(),
                    bytes.fromhex(sys.stdin.read().strip())).hex())
    else:
        sys.exit("unknown command " + cmd)


if __name__ == "__main__":
    main()
