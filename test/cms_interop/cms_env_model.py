#!/usr/bin/python3
"""Opens a DER EnvelopedData or AuthEnvelopedData on its own, with asn1crypto reading the
structures (RFC 5652, RFC 5083) and pycryptodome doing the cryptography: AES key wrap (RFC 3394),
password recipients (RFC 3211 with PBKDF2), ECDH recipients (RFC 5753, the X9.63 KDF) and RSA
key transport (PKCS#1 v1.5, OAEP). Usage: cms_env_model.py FILE KIND SECRET, KIND one of kek (hex
key), pwri (password), ec (PEM key file), rsa (PEM key file). Prints the recipients and the text.
"""
import struct
import sys

from asn1crypto import algos, cms, keys, pem
from Cryptodome.Cipher import AES, DES3, PKCS1_OAEP, PKCS1_v1_5
from Cryptodome.Hash import SHA1, SHA224, SHA256, SHA384, SHA512
from Cryptodome.Protocol.KDF import PBKDF2
from Cryptodome.PublicKey import ECC, RSA
from Cryptodome.Signature.pss import MGF1

IV_3394 = b"\xa6" * 8


def aes_unwrap(kek, wrapped):
    """RFC 3394 section 2.2.2, by its index form."""
    n = len(wrapped) // 8 - 1
    a, r = wrapped[:8], [wrapped[8 * (i + 1):8 * (i + 2)] for i in range(n)]
    ecb = AES.new(kek, AES.MODE_ECB)
    for j in range(5, -1, -1):
        for i in range(n, 0, -1):
            t = n * j + i
            b = ecb.decrypt(bytes(x ^ y for x, y in zip(a, struct.pack(">Q", t))) + r[i - 1])
            a, r[i - 1] = b[:8], b[8:]
    if a != IV_3394:
        raise ValueError("key unwrap integrity check")
    return b"".join(r)


# RFC 3394 section 4.1: the model checks itself before it is trusted.
assert aes_unwrap(bytes(range(16)),
                  bytes.fromhex("1FA68B0A8112B447AEF34BD8FB5A7B829D3E862371D2CFE5")) == \
    bytes.fromhex("00112233445566778899AABBCCDDEEFF")

DIGESTS = {"sha1": SHA1, "sha224": SHA224, "sha256": SHA256, "sha384": SHA384,
           "sha512": SHA512}
# dhSinglePass-stdDH / cofactorDH schemes (RFC 5753) by dotted number: the KDF digest.
SCHEMES = {"1.3.133.16.840.63.0.2": "sha1", "1.3.132.1.11.0": "sha224",
           "1.3.132.1.11.1": "sha256", "1.3.132.1.11.2": "sha384",
           "1.3.132.1.11.3": "sha512"}


def x963_kdf(z, shared_info, length, digest):
    out, counter = b"", 1
    while len(out) < length:
        out += digest.new(z + struct.pack(">I", counter) + shared_info).digest()
        counter += 1
    return out[:length]


def der(tag, body):
    n = len(body)
    if n < 0x80:
        head = bytes([n])
    else:
        b = n.to_bytes((n.bit_length() + 7) // 8, "big")
        head = bytes([0x80 | len(b)]) + b
    return bytes([tag]) + head + body


def ecc_shared_info(wrap_alg_der, ukm, keylen):
    body = wrap_alg_der
    if ukm is not None:
        body += der(0xA0, der(0x04, ukm))
    body += der(0xA2, der(0x04, struct.pack(">I", keylen * 8)))
    return der(0x30, body)


def pwri_unwrap(kek_cipher, key, iv, data):
    """RFC 3211 section 2.3.2."""
    b = 8 if kek_cipher == "tripledes_3key" else 16
    def new(iv_):
        return DES3.new(key, DES3.MODE_CBC, iv=iv_) if b == 8 else \
            AES.new(key, AES.MODE_CBC, iv=iv_)
    n = len(data)
    # The n'th block under the one before it, then the others under that: the outer layer.
    last = new(data[n - 2 * b:n - b]).decrypt(data[n - b:])
    inner = new(last).decrypt(data[:n - b]) + last
    tmp = new(iv).decrypt(inner)
    if any((tmp[1 + i] ^ tmp[4 + i]) != 0xFF for i in range(3)):
        raise ValueError("check bytes")
    return tmp[4:4 + tmp[0]]


def main(path, kind, secret):
    info = cms.ContentInfo.load(open(path, "rb").read(), strict=True)
    ctype = info["content_type"].native
    env = info["content"]
    print("content type:", ctype)
    print("version:", env["version"].native)
    print("recipients:", [r.name for r in env["recipient_infos"]])
    auth = ctype == "authenticated_enveloped_data"
    eci = env["auth_encrypted_content_info" if auth else "encrypted_content_info"]
    cek = None
    for ri in env["recipient_infos"]:
        r = ri.chosen
        if kind == "kek" and ri.name == "kekri":
            cek = aes_unwrap(bytes.fromhex(secret), r["encrypted_key"].native)
        elif kind == "pwri" and ri.name == "pwri":
            kdf = r["key_derivation_algorithm"]
            params = kdf["parameters"]
            kek_alg = r["key_encryption_algorithm"]["parameters"]
            kek_alg = kek_alg if hasattr(kek_alg, "encryption_cipher") else \
                cms.EncryptionAlgorithm.load(kek_alg.dump())
            key = PBKDF2(secret.encode(), params["salt"].native, kek_alg.key_length,
                         params["iteration_count"].native, hmac_hash_module=SHA1)
            cek = pwri_unwrap(kek_alg["algorithm"].native, key, kek_alg.encryption_iv,
                              r["encrypted_key"].native)
        elif kind == "ec" and ri.name == "kari":
            _, _, key_der = pem.unarmor(open(secret, "rb").read())
            d = keys.ECPrivateKey.load(key_der)["private_key"].native
            orig = r["originator"].chosen
            point = orig["public_key"].native
            peer = ECC.import_key(keys.PublicKeyInfo({
                "algorithm": {"algorithm": "ec", "parameters": ("named", "secp256r1")},
                "public_key": point}).dump())
            z = int((peer.pointQ * d).x).to_bytes(32, "big")
            kea = r["key_encryption_algorithm"]
            scheme = kea["algorithm"].dotted
            wrap = cms.KeyEncryptionAlgorithm.load(kea["parameters"].dump())
            keylen = {"aes128_wrap": 16, "aes192_wrap": 24, "aes256_wrap": 32}[
                wrap["algorithm"].native]
            ukm = r["ukm"].native
            kek = x963_kdf(z, ecc_shared_info(wrap.dump(), ukm, keylen), keylen,
                           DIGESTS[SCHEMES[scheme]])
            print("scheme digest:", SCHEMES[scheme])
            cek = aes_unwrap(kek, r["recipient_encrypted_keys"][0]["encrypted_key"].native)
        elif kind == "rsa" and ri.name == "ktri":
            priv = RSA.import_key(open(secret).read())
            alg = r["key_encryption_algorithm"]
            if alg["algorithm"].native == "rsaes_oaep":
                p = alg["parameters"]
                h = DIGESTS[p["hash_algorithm"]["algorithm"].native]
                mgf = DIGESTS[p["mask_gen_algorithm"]["parameters"]["algorithm"].native]
                label = p["p_source_algorithm"]["parameters"].native or b""
                cek = PKCS1_OAEP.new(priv, hashAlgo=h, mgfunc=lambda x, y: MGF1(x, y, mgf),
                                     label=label).decrypt(r["encrypted_key"].native)
            else:
                cek = PKCS1_v1_5.new(priv).decrypt(r["encrypted_key"].native, None)
        if cek is not None:
            print("recipient used:", ri.name)
            break
    if cek is None:
        raise SystemExit("no recipient opened")
    alg = eci["content_encryption_algorithm"]
    body = eci["encrypted_content"].native
    name = alg["algorithm"].native
    if name.endswith("_gcm"):
        params = alg["parameters"].parse(algos.CcmParams)
        aes = AES.new(cek, AES.MODE_GCM, nonce=params["aes_nonce"].native,
                      mac_len=params["aes_icvlen"].native)
        attrs = env["auth_attrs"]
        if attrs.native is not None:
            # Their DER with the universal SET OF tag (RFC 5083 section 2.1).
            aes.update(b"\x31" + attrs.dump()[1:])
        plain = aes.decrypt_and_verify(body, env["mac"].native)
    elif name == "tripledes_3key":
        padded = DES3.new(cek, DES3.MODE_CBC, iv=alg.encryption_iv).decrypt(body)
        plain = padded[:-padded[-1]]
    else:
        padded = AES.new(cek, AES.MODE_CBC, iv=alg.encryption_iv).decrypt(body)
        plain = padded[:-padded[-1]]
    print("plaintext:", plain.decode())


main(*sys.argv[1:4])
