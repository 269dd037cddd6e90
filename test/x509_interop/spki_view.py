#!/usr/bin/python3
"""asn1crypto's reading of each hex SubjectPublicKeyInfo on standard input: the algorithm's
dotted identifier, the parameters' DER (or "-" when absent) and the key bits, in hex."""
import sys

from asn1crypto import keys

for line in sys.stdin:
    line = line.strip()
    if not line:
        continue
    spki = keys.PublicKeyInfo.load(bytes.fromhex(line), strict=True)
    alg = spki["algorithm"]
    params = alg["parameters"]
    bits = spki["public_key"]
    # The BIT STRING's content: the unused-bits octet, then the key octets.
    print(alg["algorithm"].dotted, params.dump().hex() or "-", bits.contents[1:].hex())
