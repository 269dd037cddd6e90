#!/usr/bin/python3
"""Reads a DER SubjectPublicKeyInfo of an EC key with python3-ecdsa and with asn1crypto and prints,
one line each, "<reader> <curve OID> <uncompressed point in hex>"."""
import sys

import ecdsa
from asn1crypto import keys

with open(sys.argv[1], "rb") as f:
    der = f.read()
vk = ecdsa.VerifyingKey.from_der(der)
print("ecdsa", ".".join(str(n) for n in vk.curve.oid), vk.to_string("uncompressed").hex())
info = keys.PublicKeyInfo.load(der, strict=True)
print("asn1crypto", info["algorithm"]["parameters"].chosen.dotted, info["public_key"].native.hex())
