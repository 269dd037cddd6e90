#!/usr/bin/env python3
"""Print X9.42 key-derivation cases with their OtherInfo DER-encoded by pyasn1.

OtherInfo is the structure of RFC 2631 section 2.1.2 with the partyVInfo [1] of ANSI X9.42:
SEQUENCE { keyInfo SEQUENCE { algorithm OBJECT IDENTIFIER, counter OCTET STRING (4) },
partyUInfo [0] EXPLICIT OCTET STRING OPTIONAL, partyVInfo [1] ... OPTIONAL,
suppPubInfo [2] ... OPTIONAL, suppPrivInfo [3] ... OPTIONAL }.

Usage: x942_otherinfo.py SEED COUNT. Each line:
digest cekalg z ukm partyu partyv supppub supppriv use_keybits outlen der1,der2,...
with byte strings in hex ('-' when absent) and derN the OtherInfo with counter N.
"""
import random
import sys

from pyasn1.codec.der import encoder
from pyasn1.type import namedtype, tag, univ

WRAPS = {
    "AES-128-WRAP": ("2.16.840.1.101.3.4.1.5", 16),
    "AES-192-WRAP": ("2.16.840.1.101.3.4.1.25", 24),
    "AES-256-WRAP": ("2.16.840.1.101.3.4.1.45", 32),
    "DES3-WRAP": ("1.2.840.113549.1.9.16.3.6", 24),
}
DIGESTS = {"SHA1": 20, "SHA224": 28, "SHA256": 32, "SHA384": 48, "SHA512": 64}


def explicit(number):
    return univ.OctetString().subtype(
        explicitTag=tag.Tag(tag.tagClassContext, tag.tagFormatConstructed, number))


class KeySpecificInfo(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("algorithm", univ.ObjectIdentifier()),
        namedtype.NamedType("counter", univ.OctetString()))


class OtherInfo(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("keyInfo", KeySpecificInfo()),
        namedtype.OptionalNamedType("partyUInfo", explicit(0)),
        namedtype.OptionalNamedType("partyVInfo", explicit(1)),
        namedtype.OptionalNamedType("suppPubInfo", explicit(2)),
        namedtype.OptionalNamedType("suppPrivInfo", explicit(3)))


def other_info(oid, counter, party_u, party_v, supp_pub, supp_priv):
    info = OtherInfo()
    key_info = info["keyInfo"]
    key_info["algorithm"] = univ.ObjectIdentifier(oid)
    key_info["counter"] = counter.to_bytes(4, "big")
    for name, value in (("partyUInfo", party_u), ("partyVInfo", party_v),
                        ("suppPubInfo", supp_pub), ("suppPrivInfo", supp_priv)):
        if value is not None:
            info[name] = value
    return encoder.encode(info)


def maybe(rng, longest):
    return None if rng.random() < 0.4 else bytes(rng.getrandbits(8)
                                                 for _ in range(rng.randint(1, longest)))


def hexed(value):
    return "-" if value is None else value.hex()


def main():
    rng = random.Random(int(sys.argv[1]))
    for _ in range(int(sys.argv[2])):
        digest = rng.choice(sorted(DIGESTS))
        cekalg = rng.choice(sorted(WRAPS))
        oid, keklen = WRAPS[cekalg]
        z = bytes(rng.getrandbits(8) for _ in range(rng.randint(1, 80)))
        ukm, party_u, party_v = maybe(rng, 60), maybe(rng, 60), maybe(rng, 60)
        supp_pub, supp_priv = maybe(rng, 40), maybe(rng, 40)
        use_keybits = 0 if supp_pub is not None else rng.randint(0, 1)
        outlen = rng.randint(1, 3 * DIGESTS[digest])
        # "partyu-info" wins over "ukm"; the key length in bits takes suppPubInfo's place.
        u = party_u if party_u is not None else ukm
        pub = supp_pub if supp_pub is not None else (
            (8 * keklen).to_bytes(4, "big") if use_keybits else None)
        blocks = (outlen + DIGESTS[digest] - 1) // DIGESTS[digest]
        ders = [other_info(oid, c, u, party_v, pub, supp_priv).hex() for c in range(1, blocks + 1)]
        print(digest, cekalg, z.hex(), hexed(ukm), hexed(party_u), hexed(party_v),
              hexed(supp_pub), hexed(supp_priv), use_keybits, outlen, ",".join(ders))


if __name__ == "__main__":
    main()
