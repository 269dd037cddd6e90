#!/usr/bin/python3
"""Reads a DER certificate with asn1crypto and prints its signature, one "field value" a line:
the to-be-signed DER and the signature bytes in hex, the outer algorithm's OID, for RSASSA-PSS
the hash, mask, mask hash, salt length and trailer field, and for DSA the r and s of the value
in hex."""
import sys

from asn1crypto import algos, x509

with open(sys.argv[1], "rb") as f:
    cert = x509.Certificate.load(f.read(), strict=True)
alg = cert["signature_algorithm"]
sig = cert["signature_value"].native
print("tbs", cert["tbs_certificate"].dump().hex())
print("sig", sig.hex())
print("alg", alg["algorithm"].dotted)
if alg["algorithm"].native == "rsassa_pss":
    p = alg["parameters"]
    mgf = p["mask_gen_algorithm"]
    print("pss", p["hash_algorithm"]["algorithm"].dotted, mgf["algorithm"].dotted,
          mgf["parameters"]["algorithm"].dotted, p["salt_length"].native,
          p["trailer_field"].native)
if alg["algorithm"].native.endswith("_dsa"):
    v = algos.DSASignature.load(sig)
    print("r", "%x" % v["r"].native)
    print("s", "%x" % v["s"].native)
