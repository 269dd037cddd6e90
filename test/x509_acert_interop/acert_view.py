#!/usr/bin/python3
"""Reads one DER attribute certificate with two independent decoders (asn1crypto's
AttributeCertificateV2 and pyasn1 with the RFC 5755 module of pyasn1-modules) and prints what
they read, one "key: value" line each; a decoder that does not re-encode the input byte for byte
fails the run."""
import sys

from asn1crypto import cms
from pyasn1.codec.der import decoder, encoder
from pyasn1_modules import rfc5755

der = open(sys.argv[1], "rb").read()

ac = cms.AttributeCertificateV2.load(der, strict=True)
if ac.dump(force=True) != der:
    sys.exit("asn1crypto re-encodes differently")
info = ac["ac_info"]
print("version:", info["version"].native)
print("serial:", info["serial_number"].native)
for name in info["holder"]["entity_name"]:
    print("holder:", name.name, name.native)
base = info["holder"]["base_certificate_id"]
if base.native is not None:
    print("holder serial:", base["serial"].native)
    for name in base["issuer"]:
        print("holder issuer:", name.name, name.chosen.human_friendly)
v2 = info["issuer"].chosen
for name in v2["issuer_name"]:
    print("issuer:", name.name, name.chosen.human_friendly)
print("not before:", info["att_cert_validity_period"]["not_before_time"].native.isoformat())
print("not after:", info["att_cert_validity_period"]["not_after_time"].native.isoformat())
for attr in info["attributes"]:
    print("attribute:", attr["type"].native)
    for value in attr["values"]:
        for v in value["values"]:
            print("value:", v.name, v.native)
print("signature algorithm:", ac["signature_algorithm"]["algorithm"].native)

pac, rest = decoder.decode(der, asn1Spec=rfc5755.AttributeCertificate())
if rest or encoder.encode(pac) != der:
    sys.exit("pyasn1 re-encodes differently")
pinfo = pac["acinfo"]
print("pyasn1 version:", int(pinfo["version"]))
print("pyasn1 serial:", int(pinfo["serialNumber"]))
print("pyasn1 attributes:", ",".join(str(a["type"]) for a in pinfo["attributes"]))
