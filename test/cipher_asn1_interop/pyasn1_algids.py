#!/usr/bin/env python3
"""Print cipher AlgorithmIdentifiers with their DER encodings made by pyasn1.

Lines: "IV <nid> <iv hex> <der hex>" (the IV as an OCTET STRING: RFC 8018 appendix B.2.1 and
B.2.2, RFC 3565 section 4.1), "RC2 <effective key bits> <iv hex> <der hex>" (RC2-CBC-Parameter,
RFC 8018 appendix B.2.3, with the versions of RFC 2268 section 6) and "GCM <tag length> <nonce
hex> <der hex>" (GCMParameters, RFC 5084 section 3.2). Values come from the seed in argv[1].
"""
import random
import sys

from pyasn1.codec.der import encoder
from pyasn1.type import namedtype, univ

CIPHERS = {  # NID: (OID, IV length)
    31: ("1.3.14.3.2.7", 8),  # desCBC
    44: ("1.2.840.113549.3.7", 8),  # des-EDE3-CBC
    419: ("2.16.840.1.101.3.4.1.2", 16),  # aes128-CBC
    427: ("2.16.840.1.101.3.4.1.42", 16),  # aes256-CBC
}
RC2_CBC = "1.2.840.113549.3.2"
RC2_VERSIONS = {40: 160, 64: 120, 128: 58}
AES256_GCM = "2.16.840.1.101.3.4.1.46"


class AlgorithmIdentifier(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("algorithm", univ.ObjectIdentifier()),
        namedtype.OptionalNamedType("parameters", univ.Any()))


class Rc2CbcParameter(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("rc2ParameterVersion", univ.Integer()),
        namedtype.NamedType("iv", univ.OctetString()))


class GcmParameters(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("aes-nonce", univ.OctetString()),
        namedtype.DefaultedNamedType("aes-ICVlen", univ.Integer(12)))


def algid(oid, params):
    a = AlgorithmIdentifier()
    a["algorithm"] = univ.ObjectIdentifier(oid)
    a["parameters"] = univ.Any(encoder.encode(params))
    return encoder.encode(a).hex()


def main():
    rng = random.Random(int(sys.argv[1]) if len(sys.argv) > 1 else 26)
    for _ in range(8):
        for nid, (oid, ivlen) in CIPHERS.items():
            iv = rng.randbytes(ivlen)
            print("IV", nid, iv.hex(), algid(oid, univ.OctetString(iv)))
        for bits, version in RC2_VERSIONS.items():
            iv = rng.randbytes(8)
            p = Rc2CbcParameter()
            p["rc2ParameterVersion"] = version
            p["iv"] = iv
            print("RC2", bits, iv.hex(), algid(RC2_CBC, p))
        # aes-ICVlen is DEFAULT 12, which DER leaves out; the lengths here are the others.
        for tag in (13, 14, 15, 16):
            nonce = rng.randbytes(rng.choice((12, 12, rng.randint(1, 16))))
            p = GcmParameters()
            p["aes-nonce"] = nonce
            p["aes-ICVlen"] = tag
            print("GCM", tag, nonce.hex(), algid(AES256_GCM, p))


if __name__ == "__main__":
    main()
