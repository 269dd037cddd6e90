#!/usr/bin/python3
"""Reads a DER certificate with asn1crypto and prints what it holds, one "field value" a line:
the version, serial, subject and issuer (type=value in name order), signature algorithm and key algorithm."""
import sys

from asn1crypto import x509

with open(sys.argv[1], "rb") as f:
    cert = x509.Certificate.load(f.read(), strict=True)
tbs = cert["tbs_certificate"]
print("version", tbs["version"].native)
print("serial", tbs["serial_number"].native)


def name(n):
    return ",".join("%s=%s" % (ava["type"].dotted, ava["value"].native)
                    for rdn in n.chosen for ava in rdn)


print("subject", name(tbs["subject"]))
print("issuer", name(tbs["issuer"]))
print("signature", cert["signature_algorithm"]["algorithm"].dotted)
print("inner", tbs["signature"]["algorithm"].dotted)
print("key", tbs["subject_public_key_info"]["algorithm"]["algorithm"].dotted)
