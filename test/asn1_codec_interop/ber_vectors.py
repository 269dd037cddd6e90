#!/usr/bin/env python3
"""BER and DER made by independent encoders, one case per line: "<name> <hex BER> <hex DER>".

pyasn1's BER encoder writes indefinite lengths and constructed strings when asked; its DER
encoder gives the expected re-encoding. asn1crypto's DER encoder sorts SET OF elements.
"""
import random
import sys

from pyasn1.codec.ber import encoder as ber
from pyasn1.codec.der import encoder as der
from pyasn1.type import char, namedtype, tag, univ
import asn1crypto.core as ac


class Record(univ.Sequence):
    """The Record item of the unit tests, with every field present."""

    componentType = namedtype.NamedTypes(
        namedtype.NamedType("num", univ.Integer()),
        namedtype.DefaultedNamedType("flag", univ.Boolean(False)),
        namedtype.OptionalNamedType("octets", univ.OctetString()),
        namedtype.OptionalNamedType(
            "name", char.UTF8String().subtype(
                explicitTag=tag.Tag(tag.tagClassContext, tag.tagFormatConstructed, 0))),
        namedtype.OptionalNamedType(
            "ints", univ.SetOf(componentType=univ.Integer()).subtype(
                implicitTag=tag.Tag(tag.tagClassContext, tag.tagFormatConstructed, 1))),
        namedtype.NamedType("seq", univ.SequenceOf(componentType=univ.Integer())),
        namedtype.NamedType("label", char.IA5String()),
    )


def record(rng):
    r = Record()
    r["num"] = rng.randint(-(2**70), 2**70)
    r["flag"] = rng.choice((True, False))
    if rng.random() < 0.7:
        r["octets"] = bytes(rng.getrandbits(8) for _ in range(rng.randint(0, 3000)))
    if rng.random() < 0.7:
        r["name"] = "".join(rng.choice("abcdeé€") for _ in range(rng.randint(0, 40)))
    if rng.random() < 0.7:
        s = r["ints"]
        for i in range(rng.randint(0, 6)):
            s.setComponentByPosition(i, rng.randint(-1000, 10**12))
    q = r["seq"]
    for i in range(rng.randint(0, 6)):
        q.setComponentByPosition(i, rng.randint(-5, 5))
    r["label"] = "x" * rng.randint(0, 300)
    return r


class IntSet(ac.SetOf):
    _child_spec = ac.Integer


class OctSet(ac.SetOf):
    _child_spec = ac.OctetString


def main():
    rng = random.Random(int(sys.argv[1]) if len(sys.argv) > 1 else 21)
    for n in range(150):
        r = record(rng)
        d = der.encode(r).hex()
        for mode in ("definite", "indefinite", "chunked"):
            if mode == "definite":
                b = ber.encode(r, defMode=True).hex()
            elif mode == "indefinite":
                b = ber.encode(r, defMode=False).hex()
            else:
                # Constructed OCTET STRING chunks; pyasn1 0.4 cannot chunk its text strings, so
                # the text fields stay below the chunk size.
                chunk = rng.randint(1, 50)
                c = record(rng)
                c["name"] = "n" * rng.randint(0, chunk)
                c["label"] = "l" * rng.randint(0, chunk)
                d = der.encode(c).hex()
                b = ber.encode(c, defMode=False, maxChunkSize=chunk).hex()
            print(f"record-{n}-{mode}", b, d)
    # SET OF: the elements in their random order, "."-separated, then asn1crypto's sorted DER.
    for n in range(150):
        values = [rng.randint(-(2**40), 2**40) for _ in range(rng.randint(0, 12))]
        elems = ".".join(ac.Integer(v).dump().hex() for v in values) or "-"
        print(f"intset-{n}", elems, IntSet(values).dump(force=True).hex())
        octs = [bytes(rng.getrandbits(8) for _ in range(rng.randint(0, 5)))
                for _ in range(rng.randint(0, 12))]
        elems = ".".join(ac.OctetString(o).dump().hex() for o in octs) or "-"
        print(f"octset-{n}", elems, OctSet(octs).dump(force=True).hex())


if __name__ == "__main__":
    main()
