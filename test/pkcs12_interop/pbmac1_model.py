#!/usr/bin/python3
"""PBMAC1 (RFC 9579) of a PKCS#12 file, computed from the standard with pycryptodome's PBKDF2
and HMAC over asn1crypto's PFX structures.

  pbmac1_model.py verify FILE PASSWORD   exit 0 when the file's PBMAC1 MAC matches
  pbmac1_model.py mac FILE PASSWORD OUT  write FILE with a new PBMAC1 MacData (HMAC-SHA-512,
                                         PRF hmacWithSHA256, 1000 iterations, 16-byte salt)
"""
import os
import sys

from asn1crypto import algos, core, pkcs12
from Cryptodome.Hash import HMAC, SHA1, SHA224, SHA256, SHA384, SHA512
from Cryptodome.Protocol.KDF import PBKDF2

HMACS = {
    "1.2.840.113549.2.7": SHA1,
    "1.2.840.113549.2.8": SHA224,
    "1.2.840.113549.2.9": SHA256,
    "1.2.840.113549.2.10": SHA384,
    "1.2.840.113549.2.11": SHA512,
}


class Pbkdf2Params(core.Sequence):
    _fields = [
        ("salt", core.OctetString),
        ("iteration_count", core.Integer),
        ("key_length", core.Integer, {"optional": True}),
        ("prf", algos.DigestAlgorithm, {"optional": True}),
    ]


class Pbmac1Params(core.Sequence):
    _fields = [
        ("key_derivation_func", algos.DigestAlgorithm),
        ("message_auth_scheme", algos.DigestAlgorithm),
    ]


def authsafe_octets(pfx):
    """The octets the MAC covers: the data content of the authenticated safe."""
    return pfx["auth_safe"]["content"].native


def compute(data, password, params):
    kdf = params["key_derivation_func"]
    if kdf["algorithm"].dotted != "1.2.840.113549.1.5.12":
        raise SystemExit("not PBKDF2")
    kp = Pbkdf2Params.load(kdf["parameters"].dump())
    if kp["key_length"].native is None:
        raise SystemExit("keyLength is required")
    prf = kp["prf"]["algorithm"].dotted if kp["prf"].native is not None else "1.2.840.113549.2.7"
    prf_hash = HMACS[prf]
    mac_hash = HMACS[params["message_auth_scheme"]["algorithm"].dotted]
    key = PBKDF2(password, kp["salt"].native, kp["key_length"].native,
                 kp["iteration_count"].native,
                 prf=lambda p, s: HMAC.new(p, s, prf_hash).digest())
    return HMAC.new(key, data, mac_hash).digest()


def main():
    mode, path, password = sys.argv[1], sys.argv[2], sys.argv[3].encode()
    pfx = pkcs12.Pfx.load(open(path, "rb").read())
    data = authsafe_octets(pfx)
    if mode == "verify":
        md = pfx["mac_data"]["mac"]
        alg = md["digest_algorithm"]
        if alg["algorithm"].dotted != "1.2.840.113549.1.5.14":
            raise SystemExit("not PBMAC1")
        params = Pbmac1Params.load(alg["parameters"].dump())
        ok = compute(data, password, params) == md["digest"].native
        sys.exit(0 if ok else 1)
    salt = os.urandom(16)
    kp = Pbkdf2Params({"salt": salt, "iteration_count": 1000, "key_length": 64,
                       "prf": {"algorithm": "1.2.840.113549.2.9", "parameters": core.Null()}})
    params = Pbmac1Params({
        "key_derivation_func": {"algorithm": "1.2.840.113549.1.5.12",
                                "parameters": core.Any.load(kp.dump())},
        "message_auth_scheme": {"algorithm": "1.2.840.113549.2.11", "parameters": core.Null()},
    })
    mac = compute(data, password, Pbmac1Params.load(params.dump()))
    mac_data = pkcs12.MacData({
        "mac": {"digest_algorithm": {"algorithm": "1.2.840.113549.1.5.14",
                                     "parameters": core.Any.load(params.dump())},
                "digest": mac},
        "mac_salt": salt,
        "iterations": 1000,
    })
    # The version and authenticated safe as they came, then the new MacData.
    body = pfx["version"].dump() + pfx["auth_safe"].dump() + mac_data.dump()
    with open(sys.argv[4], "wb") as f:
        f.write(_seq(body))


def _seq(body):
    n = len(body)
    if n < 0x80:
        return b"\x30" + bytes([n]) + body
    ln = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return b"\x30" + bytes([0x80 | len(ln)]) + ln + body


if __name__ == "__main__":
    main()
