#!/usr/bin/python3
"""A model of the published Microsoft key-blob and PVK layouts, independent of the library.

Reads a PUBLICKEYBLOB / PRIVATEKEYBLOB of an RSA or DSA key (PUBLICKEYSTRUC, RSAPUBKEY or
DSSPUBKEY, little-endian integers) or a PVK file (magic 0xb0b5f11e, RC4 under SHA-1(salt ||
pass phrase), keeping 5 key bytes for the weak level), and prints the key's integers in hex.

usage: ms_blob_model.py blob|pvk FILE [PASSPHRASE]
"""
import struct
import sys

from Cryptodome.Cipher import ARC4
from Cryptodome.Hash import SHA1


def le(data, off, n):
    return int.from_bytes(data[off:off + n], "little"), off + n


def parse_blob(b):
    btype, version, _reserved, alg = struct.unpack_from("<BBHI", b, 0)
    assert version == 2, "blob version"
    magic, bitlen = struct.unpack_from("<4sI", b, 8)
    off = 16
    out = {}
    if magic in (b"RSA1", b"RSA2"):
        assert alg == 0xA400 or alg == 0x2400, hex(alg)
        assert (btype == 0x06) == (magic == b"RSA1")
        out["e"], off = le(b, off, 4)
        nb, hb = bitlen // 8, (bitlen + 15) // 16
        out["n"], off = le(b, off, nb)
        if magic == b"RSA2":
            for name in ("p", "q", "dmp1", "dmq1", "iqmp"):
                out[name], off = le(b, off, hb)
            out["d"], off = le(b, off, nb)
    elif magic in (b"DSS1", b"DSS2"):
        assert alg == 0x2200, hex(alg)
        nb = (bitlen + 7) // 8
        out["p"], off = le(b, off, nb)
        out["q"], off = le(b, off, 20)
        out["g"], off = le(b, off, nb)
        if magic == b"DSS2":
            out["x"], off = le(b, off, 20)
        else:
            out["y"], off = le(b, off, nb)
        off += 24  # DSSSEED: counter and seed
    else:
        raise ValueError("magic %r" % magic)
    assert off == len(b), "trailing bytes: %d of %d" % (off, len(b))
    out["type"] = btype
    return out


def parse_pvk(data, passphrase):
    magic, _res, _keytype, encrypted, saltlen, keylen = struct.unpack_from("<IIIIII", data, 0)
    assert magic == 0xB0B5F11E, hex(magic)
    salt = data[24:24 + saltlen]
    blob = data[24 + saltlen:]
    assert len(blob) == keylen
    if encrypted:
        key = SHA1.new(salt + passphrase).digest()[:16]
        body = ARC4.new(key).decrypt(blob[8:])
        if not body.startswith(b"RSA2") and not body.startswith(b"DSS2"):
            # The weak level keeps 5 bytes of the key and zeroes the rest.
            body = ARC4.new(key[:5] + bytes(11)).decrypt(blob[8:])
            weak = True
        else:
            weak = False
        blob = blob[:8] + body
    out = parse_blob(blob)
    out["encrypted"] = encrypted
    if encrypted:
        out["weak"] = int(weak)
    return out


def main():
    kind, path = sys.argv[1], sys.argv[2]
    data = open(path, "rb").read()
    if kind == "blob":
        out = parse_blob(data)
    else:
        out = parse_pvk(data, sys.argv[3].encode() if len(sys.argv) > 3 else b"")
    for k in sorted(out):
        v = out[k]
        print("%s=%x" % (k, v))


if __name__ == "__main__":
    main()
