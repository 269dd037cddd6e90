#!/usr/bin/python3
"""Checks the signature protection of a CMP message (RFC 4210 section 5.1.3) on its own.

  cmp_sig_peer.py MESSAGE CERT
      reads the DER PKIMessage MESSAGE, takes header and body as they are on the wire, wraps them
      into the ProtectedPart SEQUENCE and checks the protection BIT STRING against it with the
      public key of the DER certificate CERT, by the algorithm the header names: pycryptodome
      for RSA and ECDSA, nettle (through ctypes) for Ed25519 and Ed448. Prints "verified" or "refused" and the
      algorithm, and "signer first" when the first extra certificate is CERT.
"""
import sys

import ctypes
import ctypes.util

from asn1crypto import algos, x509
from Cryptodome.Hash import SHA256, SHA384, SHA512
from Cryptodome.PublicKey import ECC, RSA
from Cryptodome.Signature import DSS, pkcs1_15

DIGESTS = {"sha256": SHA256, "sha384": SHA384, "sha512": SHA512}


def eddsa_verify(name, pub, msg, sig):
    hogweed = ctypes.CDLL(ctypes.util.find_library("hogweed"))
    verify = {"ed25519": hogweed.nettle_ed25519_sha512_verify,
              "ed448": hogweed.nettle_ed448_shake256_verify}[name]
    verify.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_char_p]
    verify.restype = ctypes.c_int
    size = {"ed25519": (32, 64), "ed448": (57, 114)}[name]
    if len(pub) != size[0] or len(sig) != size[1]:
        return False
    return verify(pub, len(msg), msg, sig) == 1


def tlv(data, pos):
    """The tag, the start of the value, and the end of the element at pos."""
    tag = data[pos]
    length = data[pos + 1]
    start = pos + 2
    if length & 0x80:
        count = length & 0x7F
        length = int.from_bytes(data[start:start + count], "big")
        start += count
    return tag, start, start + length


def der_length(n):
    if n < 0x80:
        return bytes([n])
    raw = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(raw)]) + raw


def main():
    msg = open(sys.argv[1], "rb").read()
    cert_der = open(sys.argv[2], "rb").read()
    tag, start, end = tlv(msg, 0)
    assert tag == 0x30 and end == len(msg)
    elements = []
    pos = start
    while pos < end:
        t, s, e = tlv(msg, pos)
        elements.append((t, s, e, pos))
        pos = e
    header, body = elements[0], elements[1]
    tbs_inner = msg[header[3]:body[2]]
    tbs = b"\x30" + der_length(len(tbs_inner)) + tbs_inner
    prot = [x for x in elements if x[0] == 0xA0][0]
    t, s, e = tlv(msg, prot[1])
    assert t == 0x03 and msg[s] == 0
    sig = msg[s + 1:e]

    # The protection algorithm is header field [1].
    alg = None
    pos = header[1]
    while pos < header[2]:
        t, s, e = tlv(msg, pos)
        if t == 0xA1:
            alg = algos.SignedDigestAlgorithm.load(msg[s:e])
        pos = e
    name = alg["algorithm"].native
    cert = x509.Certificate.load(cert_der)
    spki = cert.public_key.dump()
    ok = False
    try:
        if name.endswith("_rsa"):
            digest = DIGESTS[name[:-4]]
            pkcs1_15.new(RSA.import_key(spki)).verify(digest.new(tbs), sig)
            ok = True
        elif name.endswith("_ecdsa"):
            digest = DIGESTS[name[:-6]]
            DSS.new(ECC.import_key(spki), "fips-186-3", encoding="der").verify(digest.new(tbs), sig)
            ok = True
        elif name in ("ed25519", "ed448"):
            ok = eddsa_verify(name, cert.public_key["public_key"].native, tbs, sig)
        else:
            print("unknown", name)
            return
    except ValueError:
        ok = False
    print("verified" if ok else "refused", name)

    extra = [x for x in elements if x[0] == 0xA1]
    if extra:
        t, s, e = tlv(msg, extra[0][1])
        t, s2, e2 = tlv(msg, s)
        if msg[s:e2] == cert_der:
            print("signer first")


main()
