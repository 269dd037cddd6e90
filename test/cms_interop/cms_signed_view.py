#!/usr/bin/python3
"""Prints what asn1crypto's RFC 5652 structures read from a SignedData: per signer its
identifier kind, algorithms (RSASSA-PSS with its parameters), signed attribute types (and
whether they are in DER order), and the number of certificate identifiers of an ESS
signing-certificate attribute."""
import sys

from asn1crypto import cms, core

info = cms.ContentInfo.load(open(sys.argv[1], "rb").read(), strict=True)
sd = info["content"]
print("version:", sd["version"].native)
print("digest algorithms:", [a["algorithm"].native for a in sd["digest_algorithms"]])
encap = sd["encap_content_info"]
print("econtent type:", encap["content_type"].native)
econtent = encap["content"]
print("econtent:", None if econtent.native is None else len(econtent.native))
for si in sd["signer_infos"]:
    print("signer:", si["version"].native, si["sid"].name,
          si["digest_algorithm"]["algorithm"].native,
          si["signature_algorithm"]["algorithm"].native)
    if si["signature_algorithm"]["algorithm"].native == "rsassa_pss":
        pss = si["signature_algorithm"]["parameters"]
        mgf = pss["mask_gen_algorithm"]
        print("  pss:", pss["hash_algorithm"]["algorithm"].native, mgf["algorithm"].native,
              mgf["parameters"]["algorithm"].native, pss["salt_length"].native,
              pss["trailer_field"].native)
    attrs = si["signed_attrs"]
    if not attrs.native:
        print("  no signed attributes")
        continue
    print("  attributes:", sorted(a["type"].native for a in attrs))
    encoded = [a.dump() for a in attrs]
    print("  der order:", encoded == sorted(encoded))
    for a in attrs:
        if a["type"].dotted in ("1.2.840.113549.1.9.16.2.12", "1.2.840.113549.1.9.16.2.47"):
            value = core.load(a["values"][0].dump(), strict=True)
            print("  signing certificate ids:", len(value[0]))
