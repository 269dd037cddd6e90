#!/usr/bin/python3
"""Independent views of distinguished names for the interop suite.

subject FILE   the subject Name DER (hex) of the PEM certificate in FILE, through asn1crypto.
model          for each hex Name DER on standard input: the canonical encoding, the SHA-1 name
               hash and the MD5 name hash, modelled over pyasn1 (digests from pycryptodome).
entries        for each hex Name DER on standard input: its attributes as asn1crypto reads them,
               "rdn:dotted-type:tag:hex-value" separated by spaces.
"""
import sys

from pyasn1.codec.der import decoder, encoder
from pyasn1.type import char, namedtype, univ


class AttributeTypeAndValue(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("type", univ.ObjectIdentifier()),
        namedtype.NamedType("value", univ.Any()),
    )


class RelativeDistinguishedName(univ.SetOf):
    componentType = AttributeTypeAndValue()


class Name(univ.SequenceOf):
    componentType = RelativeDistinguishedName()


# Universal tags of the string types that the canonical form folds, and how their octets
# become characters.
FOLDED = {
    12: lambda b: b.decode("utf-8"),        # UTF8String
    30: lambda b: b.decode("utf-16-be"),    # BMPString
    28: lambda b: b.decode("utf-32-be"),    # UniversalString
    19: lambda b: b.decode("latin-1"),      # PrintableString
    20: lambda b: b.decode("latin-1"),      # T61String, read as Latin-1
    22: lambda b: b.decode("latin-1"),      # IA5String
    26: lambda b: b.decode("latin-1"),      # VisibleString
}
WHITESPACE = b" \t\n\v\f\r"


def tlv_split(der):
    """Tag number and content octets of a single-byte-tag DER element."""
    tag = der[0] & 0x1F
    n = der[1]
    if n < 0x80:
        return tag, der[2:2 + n]
    k = n & 0x7F
    length = int.from_bytes(der[2:2 + k], "big")
    return tag, der[2 + k:2 + k + length]


def canonical_value(raw):
    tag, content = tlv_split(raw)
    if tag not in FOLDED:
        return univ.Any(raw)
    text = FOLDED[tag](content).encode("utf-8")
    text = text.strip(WHITESPACE)
    out = bytearray()
    i = 0
    while i < len(text):
        c = text[i]
        if c >= 0x80:
            out.append(c)
            i += 1
        elif c in WHITESPACE:
            out.append(0x20)
            while i < len(text) and text[i] in WHITESPACE:
                i += 1
        else:
            out.append(c + 32 if 0x41 <= c <= 0x5A else c)
            i += 1
    return univ.Any(encoder.encode(char.UTF8String(bytes(out))))


def model(der):
    from Cryptodome.Hash import MD5, SHA1

    name, rest = decoder.decode(der, asn1Spec=Name())
    assert not rest
    canon = b""
    for rdn in name:
        out = RelativeDistinguishedName()
        for i, atv in enumerate(rdn):
            c = AttributeTypeAndValue()
            c["type"] = atv["type"]
            c["value"] = canonical_value(bytes(atv["value"]))
            out[i] = c
        canon += encoder.encode(out)  # DER sorts the members of the SET
    h = SHA1.new(canon).digest()
    m = MD5.new(der).digest()
    return canon.hex() or "-", "%08x" % int.from_bytes(h[:4], "little"), "%08x" % int.from_bytes(
        m[:4], "little")


def entries(der):
    from asn1crypto import x509

    name = x509.Name.load(der)
    out = []
    for i, rdn in enumerate(name.chosen):
        for atv in rdn:
            value = atv["value"]
            raw = value.chosen if hasattr(value, "chosen") else value
            out.append("%d:%s:%d:%s" % (i, atv["type"].dotted, raw.tag, raw.contents.hex()))
    return " ".join(out)


def main():
    if sys.argv[1] == "subject":
        from asn1crypto import pem, x509

        data = open(sys.argv[2], "rb").read()
        _, _, der = pem.unarmor(data)
        cert = x509.Certificate.load(der)
        print(cert["tbs_certificate"]["subject"].dump().hex())
        return
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        der = bytes.fromhex(line)
        if sys.argv[1] == "model":
            print(" ".join(model(der)))
        else:
            print(entries(der))


if __name__ == "__main__":
    main()
