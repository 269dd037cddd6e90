#!/usr/bin/python3
"""Reads a PEM certificate with asn1crypto and prints, one "field value" a line: the SHA-1
(pycryptodome) of the subject public key's bits without the unused-bits octet (RFC 5280 section
4.2.1.2, method 1), and the extensions asn1crypto understands, as it reads them."""
import sys

from asn1crypto import pem, x509
from Cryptodome.Hash import SHA1

with open(sys.argv[1], "rb") as f:
    _, _, der = pem.unarmor(f.read())
cert = x509.Certificate.load(der, strict=True)
bits = cert["tbs_certificate"]["subject_public_key_info"]["public_key"].contents
print("keybits_sha1", SHA1.new(bits[1:]).hexdigest())
for ext in cert["tbs_certificate"]["extensions"]:
    name = ext["extn_id"].native
    if name not in ("basic_constraints", "key_usage", "extended_key_usage", "key_identifier",
                    "authority_key_identifier"):
        print(ext["extn_id"].dotted, ("critical " if ext["critical"].native else "") +
              ext["extn_value"].contents.hex())
        continue
    value = ext["extn_value"].parsed
    if name == "basic_constraints":
        shown = "ca=%s pathlen=%s" % (value["ca"].native, value["path_len_constraint"].native)
    elif name == "key_usage":
        shown = ",".join(sorted(value.native))
    elif name == "extended_key_usage":
        shown = ",".join(value.native)
    elif name == "key_identifier":
        shown = value.native.hex()
    elif name == "authority_key_identifier":
        issuer = value["authority_cert_issuer"]
        shown = "keyid=%s issuer=%s serial=%s" % (
            value["key_identifier"].native.hex() if value["key_identifier"].native else None,
            "; ".join(g.chosen.human_friendly for g in issuer) if issuer.native else None,
            value["authority_cert_serial_number"].native)
    print(name, ("critical " if ext["critical"].native else "") + shown)
