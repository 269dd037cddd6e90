#!/usr/bin/python3
"""Checks the RSASSA-PSS signature of each signer of a DER SignedData on its own: asn1crypto
reads the structures and the PSS parameters (RFC 5652, RFC 4056), pycryptodome verifies the
signature over the signed attributes, or over the content when there are none (RFC 5652 section
5.4). Usage: cms_pss_verify.py FILE CERT CONTENT, CERT the signer's PEM certificate, CONTENT the
content file (read when the message has none of its own). Prints "ok" or "bad" per signer."""
import sys

from asn1crypto import cms, pem, x509
from Cryptodome.Hash import SHA256, SHA384, SHA512
from Cryptodome.PublicKey import RSA
from Cryptodome.Signature import pss
from Cryptodome.Signature.pss import MGF1

HASHES = {"sha256": SHA256, "sha384": SHA384, "sha512": SHA512}

sd = cms.ContentInfo.load(open(sys.argv[1], "rb").read(), strict=True)["content"]
cert = x509.Certificate.load(pem.unarmor(open(sys.argv[2], "rb").read())[2])
rsa = cert["tbs_certificate"]["subject_public_key_info"]["public_key"].parsed
key = RSA.construct((rsa["modulus"].native, rsa["public_exponent"].native))
content = sd["encap_content_info"]["content"].native
if content is None:
    content = open(sys.argv[3], "rb").read()
for si in sd["signer_infos"]:
    alg = si["signature_algorithm"]
    if alg["algorithm"].native != "rsassa_pss":
        print("bad: not RSASSA-PSS")
        continue
    params = alg["parameters"]
    digest = HASHES[params["hash_algorithm"]["algorithm"].native]
    mgf = params["mask_gen_algorithm"]
    mgf_digest = HASHES[mgf["parameters"]["algorithm"].native]
    if mgf["algorithm"].native != "mgf1" or params["trailer_field"].native != "trailer_field_bc":
        print("bad: parameters")
        continue
    attrs = si["signed_attrs"]
    # The signed attributes are signed as a SET OF in their received encoding.
    signed = b"\x31" + attrs.dump()[1:] if attrs.native else content
    verifier = pss.new(key, mask_func=lambda seed, n: MGF1(seed, n, mgf_digest),
                       salt_bytes=params["salt_length"].native)
    try:
        verifier.verify(digest.new(signed), si["signature"].native)
        print("ok")
    except ValueError:
        print("bad")
