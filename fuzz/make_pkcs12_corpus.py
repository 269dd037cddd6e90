#!/usr/bin/python3
"""Writes the pkcs12 harness's corpus (fuzz/corpus/pkcs12): files of the PKCS#12 suite's key and
certtool certificates (password "pw") built here with asn1crypto and pycryptodome after
RFC 7292, at one or two iterations for every key derivation, so that a fuzzer runs them
quickly: under PBES2 (PBKDF2 with AES-256-CBC), under the PKCS#12 schemes (3DES for the key,
40-bit RC2 for the certificates), with a plain key bag, without a MAC, with a SHA-1 MAC, and a
cut-off file. The output is committed; run again only to change it:
  fuzz/make_pkcs12_corpus.py
"""
import os

from asn1crypto import algos, cms, core, keys, pem, pkcs12, x509
from Cryptodome.Cipher import AES, ARC2, DES3
from Cryptodome.Hash import HMAC, SHA1, SHA256
from Cryptodome.Protocol.KDF import PBKDF2
from Cryptodome.Util.Padding import pad

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "test", "pkcs12", "data")
OUT = os.path.join(HERE, "corpus", "pkcs12")
PASSWORD = "pw"
SALT = bytes(range(8))
IV = bytes(range(16))


def p12_kdf(hash_mod, password, salt, ident, iterations, n):
    # RFC 7292 appendix B.2, over the BMPString of the password with its terminating zero.
    pw = password.encode("utf-16-be") + b"\x00\x00"
    u, v = hash_mod.digest_size, 64
    d = bytes([ident]) * v
    s = (salt * v)[:v * ((len(salt) + v - 1) // v)]
    p = (pw * v)[:v * ((len(pw) + v - 1) // v)]
    i = bytearray(s + p)
    out = b""
    while len(out) < n:
        a = hash_mod.new(d + bytes(i)).digest()
        for _ in range(iterations - 1):
            a = hash_mod.new(a).digest()
        out += a
        b = int.from_bytes((a * v)[:v], "big")
        for j in range(0, len(i), v):
            block = (int.from_bytes(i[j:j + v], "big") + b + 1) % (1 << (8 * v))
            i[j:j + v] = block.to_bytes(v, "big")
    assert u
    return out[:n]


def pbes2(data, iterations):
    key = PBKDF2(PASSWORD.encode(), SALT, 32, count=iterations, hmac_hash_module=SHA256)
    alg = algos.EncryptionAlgorithm({"algorithm": "pbes2", "parameters": {
        "key_derivation_func": {"algorithm": "pbkdf2", "parameters": {
            "salt": algos.Pbkdf2Salt("specified", SALT), "iteration_count": iterations,
            "prf": {"algorithm": "sha256"}}},
        "encryption_scheme": {"algorithm": "aes256_cbc", "parameters": IV}}})
    return alg, AES.new(key, AES.MODE_CBC, IV).encrypt(pad(data, 16))


def pkcs12_pbe(data, name, iterations):
    alg = algos.EncryptionAlgorithm({"algorithm": name, "parameters": {
        "salt": SALT, "iterations": iterations}})
    if name == "pkcs12_sha1_tripledes_3key":
        key = p12_kdf(SHA1, PASSWORD, SALT, 1, iterations, 24)
        iv = p12_kdf(SHA1, PASSWORD, SALT, 2, iterations, 8)
        return alg, DES3.new(key, DES3.MODE_CBC, iv).encrypt(pad(data, 8))
    key = p12_kdf(SHA1, PASSWORD, SALT, 1, iterations, 5)
    iv = p12_kdf(SHA1, PASSWORD, SALT, 2, iterations, 8)
    return alg, ARC2.new(key, ARC2.MODE_CBC, iv, effective_keylen=40).encrypt(pad(data, 8))


def load():
    with open(os.path.join(DATA, "leaf.key"), "rb") as f:
        ec = keys.ECPrivateKey.load(pem.unarmor(f.read())[2])
    pki = keys.PrivateKeyInfo.wrap(ec, "ec")
    certs = []
    for name in ("leaf.pem", "ca.pem"):
        with open(os.path.join(DATA, name), "rb") as f:
            certs.append(x509.Certificate.load(pem.unarmor(f.read())[2]))
    return pki, certs


def build(key_mode, cert_mode, mac, iterations=1):
    pki, certs = load()
    key_id = SHA1.new(certs[0].public_key.dump()).digest()
    attrs = [{"type": "friendly_name", "values": ["leaf"]},
             {"type": "local_key_id", "values": [key_id]}]
    if key_mode == "plain":
        key_bag = {"bag_id": "key_bag", "bag_value": pki, "bag_attributes": attrs}
    else:
        enc = pbes2 if key_mode == "pbes2" else (
            lambda d, it: pkcs12_pbe(d, "pkcs12_sha1_tripledes_3key", it))
        alg, body = enc(pki.dump(), iterations)
        key_bag = {"bag_id": "pkcs8_shrouded_key_bag", "bag_attributes": attrs,
                   "bag_value": keys.EncryptedPrivateKeyInfo({
                       "encryption_algorithm": alg, "encrypted_data": body})}
    cert_bags = pkcs12.SafeContents([
        {"bag_id": "cert_bag", "bag_value": {"cert_id": "x509", "cert_value": c},
         "bag_attributes": attrs if i == 0 else []} for i, c in enumerate(certs)])
    if cert_mode == "plain":
        cert_info = cms.ContentInfo({"content_type": "data", "content": cert_bags.dump()})
    else:
        alg, body = (pbes2(cert_bags.dump(), iterations) if cert_mode == "pbes2" else
                     pkcs12_pbe(cert_bags.dump(), "pkcs12_sha1_rc2_40", iterations))
        cert_info = cms.ContentInfo({"content_type": "encrypted_data", "content": {
            "version": "v0", "encrypted_content_info": {
                "content_type": "data", "content_encryption_algorithm": alg,
                "encrypted_content": body}}})
    key_info = cms.ContentInfo({"content_type": "data",
                                "content": pkcs12.SafeContents([key_bag]).dump()})
    safe = pkcs12.AuthenticatedSafe([cert_info, key_info]).dump()
    pfx = {"version": "v3", "auth_safe": {"content_type": "data", "content": safe}}
    if mac:
        hash_mod = SHA256 if mac == "sha256" else SHA1
        mac_key = p12_kdf(hash_mod, PASSWORD, SALT, 3, iterations, hash_mod.digest_size)
        pfx["mac_data"] = {
            "mac": {"digest_algorithm": {"algorithm": mac},
                    "digest": HMAC.new(mac_key, safe, hash_mod).digest()},
            "mac_salt": SALT, "iterations": iterations}
    return pkcs12.Pfx(pfx).dump()


def main():
    os.makedirs(OUT, exist_ok=True)
    files = {
        "pbes2-aes256": build("pbes2", "pbes2", "sha256"),
        "pbes2-two-iterations": build("pbes2", "pbes2", "sha256", 2),
        "pkcs12-3des-rc2-40": build("3des", "rc2", "sha1"),
        "plain-key": build("plain", "plain", "sha256"),
        "no-mac": build("pbes2", "plain", None),
    }
    for name, data in files.items():
        with open(os.path.join(OUT, name + ".der"), "wb") as f:
            f.write(data)
    with open(os.path.join(OUT, "truncated.der"), "wb") as f:
        f.write(files["pkcs12-3des-rc2-40"][:700])


if __name__ == "__main__":
    main()
