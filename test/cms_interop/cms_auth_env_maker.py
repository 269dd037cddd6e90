#!/usr/bin/python3
"""Makes a DER AuthEnvelopedData (RFC 5083) on its own: asn1crypto writes the structures, with
GCMParameters (RFC 5084 section 3.2) leaving the ICV length out at its default of 12 as DER
requires (X.690 section 11.5), and pycryptodome does AES-GCM and the RFC 3394 key wrap for one
KEK recipient.
Usage: cms_auth_env_maker.py OUT KEK_HEX KEY_ID_HEX ICV_LENGTH TEXT
"""
import struct
import sys

from asn1crypto import cms, core
from Cryptodome.Cipher import AES
from Cryptodome.Random import get_random_bytes

IV_3394 = b"\xa6" * 8


class GcmParameters(core.Sequence):
    """RFC 5084 section 3.2; a value equal to the default is left out."""
    _fields = [("aes_nonce", core.OctetString), ("aes_icvlen", core.Integer, {"default": 12})]


def aes_wrap(kek, key):
    """RFC 3394 section 2.2.1, by its index form."""
    n = len(key) // 8
    a, r = IV_3394, [key[8 * i:8 * (i + 1)] for i in range(n)]
    ecb = AES.new(kek, AES.MODE_ECB)
    for j in range(6):
        for i in range(1, n + 1):
            b = ecb.encrypt(a + r[i - 1])
            a = bytes(x ^ y for x, y in zip(b[:8], struct.pack(">Q", n * j + i)))
            r[i - 1] = b[8:]
    return a + b"".join(r)


# RFC 3394 section 4.1: the maker checks itself before it is trusted.
assert aes_wrap(bytes(range(16)), bytes.fromhex("00112233445566778899AABBCCDDEEFF")) == \
    bytes.fromhex("1FA68B0A8112B447AEF34BD8FB5A7B829D3E862371D2CFE5")


def main(out, kek_hex, key_id_hex, icv, text):
    kek, icv = bytes.fromhex(kek_hex), int(icv)
    cek, nonce = get_random_bytes(16), get_random_bytes(12)
    gcm = AES.new(cek, AES.MODE_GCM, nonce=nonce, mac_len=icv)
    body, tag = gcm.encrypt_and_digest(text.encode())
    kekri = cms.KEKRecipientInfo({
        "version": "v4",
        "kekid": {"key_identifier": bytes.fromhex(key_id_hex)},
        "key_encryption_algorithm": {"algorithm": {16: "aes128_wrap", 24: "aes192_wrap",
                                                   32: "aes256_wrap"}[len(kek)]},
        "encrypted_key": aes_wrap(kek, cek),
    })
    env = cms.AuthEnvelopedData({
        "version": "v0",
        "recipient_infos": [cms.RecipientInfo(name="kekri", value=kekri)],
        "auth_encrypted_content_info": {
            "content_type": "data",
            "content_encryption_algorithm": {
                "algorithm": "aes128_gcm",
                "parameters": GcmParameters({"aes_nonce": nonce, "aes_icvlen": icv}),
            },
            "encrypted_content": body,
        },
        "mac": tag,
    })
    info = cms.ContentInfo({"content_type": "authenticated_enveloped_data", "content": env})
    open(out, "wb").write(info.dump())


main(*sys.argv[1:6])
