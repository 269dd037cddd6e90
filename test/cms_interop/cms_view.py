#!/usr/bin/python3
"""Prints what asn1crypto's RFC 5652 structures read from a DER or BER CMS file."""
import sys

from asn1crypto import algos, cms
from Cryptodome.Cipher import AES

info = cms.ContentInfo.load(open(sys.argv[1], "rb").read(), strict=True)
kind = info["content_type"].native
print("content type:", kind)
content = info["content"]
if kind == "data":
    print("data:", content.native.decode("latin-1")[:40], len(content.native))
elif kind == "encrypted_data":
    # The content decrypted here with the key given on the command line (AES-CBC or AES-GCM).
    print("version:", content["version"].native)
    eci = content["encrypted_content_info"]
    alg = eci["content_encryption_algorithm"]
    print("algorithm:", alg["algorithm"].native)
    key = bytes.fromhex(sys.argv[2])
    body = eci["encrypted_content"].native
    if alg["algorithm"].native.endswith("_gcm"):
        # GCMParameters (RFC 5084) have the CCMParameters' shape; asn1crypto leaves them as ANY.
        params = alg["parameters"].parse(algos.CcmParams)
        tag_len = params["aes_icvlen"].native
        print("nonce, tag length:", len(params["aes_nonce"].native), tag_len)
        # Our EncryptedData carries no tag: decrypt without checking one.
        plain = AES.new(key, AES.MODE_GCM, nonce=params["aes_nonce"].native).decrypt(body)
    else:
        padded = AES.new(key, AES.MODE_CBC, iv=alg.encryption_iv).decrypt(body)
        plain = padded[:-padded[-1]]
    print("plaintext:", plain.decode())
elif kind == "digested_data":
    print("version:", content["version"].native)
    print("digest algorithm:", content["digest_algorithm"]["algorithm"].native)
    print("econtent:", content["encap_content_info"]["content"].native.decode())
    print("digest:", content["digest"].native.hex())
elif kind == "signed_data":
    print("version:", content["version"].native)
    print("digest algorithms:", [a["algorithm"].native for a in content["digest_algorithms"]])
    encap = content["encap_content_info"]
    print("econtent type:", encap["content_type"].native)
    econtent = encap["content"]
    print("econtent:", None if econtent.native is None else len(econtent.native))
    certs = content["certificates"]
    print("certificates:", [c.chosen.subject.native["common_name"] for c in certs]
          if certs.native is not None else [])
    crls = content["crls"]
    print("crls:", len(crls) if crls.native is not None else 0)
    for si in content["signer_infos"]:
        sid = si["sid"].chosen
        print("signer:", sid["serial_number"].native,
              [a["type"].native for a in si["signed_attrs"]] if si["signed_attrs"].native else [])
