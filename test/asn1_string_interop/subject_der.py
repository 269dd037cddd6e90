"""Prints, in hex, the DER of the subject Name of the X.509 certificate whose DER file is given
(RFC 5280 section 4.1: Certificate ::= SEQUENCE { tbsCertificate, ... }, TBSCertificate ::=
SEQUENCE { [0] version OPTIONAL, serialNumber, signature, issuer, validity, subject, ... })."""
import sys


def element(data, pos):
    """The (tag, start, content start, end) of the DER element at pos."""
    tag = data[pos]
    n = data[pos + 1]
    hdr = 2
    if n & 0x80:
        count = n & 0x7F
        n = int.from_bytes(data[pos + 2:pos + 2 + count], "big")
        hdr += count
    return tag, pos, pos + hdr, pos + hdr + n


def children(data, parent):
    _, _, pos, end = parent
    out = []
    while pos < end:
        e = element(data, pos)
        out.append(e)
        pos = e[3]
    return out


der = open(sys.argv[1], "rb").read()
cert = element(der, 0)
tbs = children(der, cert)[0]
fields = children(der, tbs)
if fields[0][0] == 0xA0:
    fields = fields[1:]
subject = fields[4]
print(der[subject[1]:subject[3]].hex())
