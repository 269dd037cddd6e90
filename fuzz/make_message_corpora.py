#!/usr/bin/python3
"""Writes the seed corpora of the harnesses over signed and enveloped messages: time-stamp
verification (ts_verify), PKCS#7 verification (pkcs7_verify), CMS decryption (cms_decrypt)
and the SCT list readers (sct).

The time-stamp authority and its CA come from GnuTLS's certtool (templates in fuzz/templates);
its responses (RFC 3161, with ESS signing-certificate attributes) are built with asn1crypto
and signed by pycryptodome. The PKCS#7 inputs are the PKCS#7 suite's certtool messages with
their CA and content. The enveloped data (RFC 5652) goes to the CMS suite's recipients: RSA key
transport in PKCS#1 v1.5 and OAEP, and ECDH key agreement with the X9.63 KDF and AES key wrap
(RFC 5753), content in AES-CBC. The SCT lists (RFC 6962) wrap the transparency suite's SCTs in
the TLS and the DER forms. The output is committed; run again only to change it:
  fuzz/make_message_corpora.py
"""
import os
import tempfile

from asn1crypto import cms as acms
from asn1crypto import core as acore
from asn1crypto import keys as akeys
from asn1crypto import pem as apem
from asn1crypto import tsp as atsp
from asn1crypto import x509 as ax509
from Cryptodome.Cipher import AES, PKCS1_OAEP, PKCS1_v1_5
from Cryptodome.Hash import SHA1, SHA256
from Cryptodome.PublicKey import ECC, RSA
from Cryptodome.Signature import DSS
from Cryptodome.Util.Padding import pad

# The certtool runs and corpus writes of the certificate corpora.
from make_x509_chain_corpora import certtool, ec_key, utc, write

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
TMPL = os.path.join(HERE, "templates")
CONTENT = b"hello"


def read(*parts):
    with open(os.path.join(ROOT, *parts), "rb") as f:
        return f.read()


def der_of(pem_bytes):
    return apem.unarmor(pem_bytes)[2]


def ts_response(key_path, tsa, ca, v2, with_certs):
    tst = atsp.TSTInfo({
        "version": "v1", "policy": "1.2.3.4.1",
        "message_imprint": {"hash_algorithm": {"algorithm": "sha256"},
                            "hashed_message": SHA256.new(CONTENT).digest()},
        "serial_number": 42, "gen_time": acore.GeneralizedTime(utc("20251201")),
        "nonce": 7, "tsa": ax509.GeneralName("directory_name", tsa.subject),
    })
    econtent = tst.dump()
    cert_hash = SHA256.new(tsa.dump()).digest()
    if v2:
        ess = ("signing_certificate_v2", [{
            "certs": [{"hash_algorithm": {"algorithm": "sha256"}, "cert_hash": cert_hash}]}])
    else:
        ess = ("signing_certificate", [{
            "certs": [{"cert_hash": SHA1.new(tsa.dump()).digest()}]}])
    attrs = acms.CMSAttributes([
        {"type": "content_type", "values": ["tst_info"]},
        {"type": "message_digest", "values": [SHA256.new(econtent).digest()]},
        {"type": ess[0], "values": ess[1]},
    ])
    sig = DSS.new(ec_key(key_path), "fips-186-3", encoding="der").sign(SHA256.new(attrs.dump()))
    signer = {
        "version": "v1",
        "sid": acms.SignerIdentifier("issuer_and_serial_number", {
            "issuer": tsa.issuer, "serial_number": tsa.serial_number}),
        "digest_algorithm": {"algorithm": "sha256"},
        "signed_attrs": attrs,
        "signature_algorithm": {"algorithm": "sha256_ecdsa"},
        "signature": sig,
    }
    signed = {
        "version": "v3", "digest_algorithms": [{"algorithm": "sha256"}],
        "encap_content_info": {"content_type": "tst_info",
                               "content": acore.ParsableOctetString(econtent)},
        "signer_infos": [signer],
    }
    if with_certs:
        signed["certificates"] = [tsa, ca]
    token = acms.ContentInfo({"content_type": "signed_data", "content": signed})
    return atsp.TimeStampResp({"status": {"status": "granted"},
                               "time_stamp_token": token}).dump()


def kdf_x963(z, length, shared_info):
    out = b""
    counter = 1
    while len(out) < length:
        out += SHA256.new(z + counter.to_bytes(4, "big") + shared_info).digest()
        counter += 1
    return out[:length]


def aes_wrap(kek, key):
    # RFC 3394 key wrap.
    aes = AES.new(kek, AES.MODE_ECB)
    a = b"\xa6" * 8
    r = [key[i:i + 8] for i in range(0, len(key), 8)]
    n = len(r)
    for j in range(6):
        for i in range(n):
            b = aes.encrypt(a + r[i])
            t = n * j + i + 1
            a = (int.from_bytes(b[:8], "big") ^ t).to_bytes(8, "big")
            r[i] = b[8:]
    return a + b"".join(r)


def enveloped(recipient, cek, alg):
    iv = bytes(range(16))
    body = AES.new(cek, AES.MODE_CBC, iv).encrypt(pad(b"enveloped content", 16))
    return acms.ContentInfo({"content_type": "enveloped_data", "content": {
        "version": "v2" if recipient.name == "kari" else "v0",
        "recipient_infos": [recipient],
        "encrypted_content_info": {
            "content_type": "data",
            "content_encryption_algorithm": {"algorithm": alg, "parameters": iv},
            "encrypted_content": body},
    }}).dump()


def ktri(cert, cek, oaep):
    key = RSA.import_key(cert.public_key.dump())
    enc = (PKCS1_OAEP.new(key, hashAlgo=SHA256) if oaep else PKCS1_v1_5.new(key)).encrypt(cek)
    alg = ({"algorithm": "rsaes_oaep", "parameters": {
        "hash_algorithm": {"algorithm": "sha256"},
        "mask_gen_algorithm": {"algorithm": "mgf1", "parameters": {"algorithm": "sha256"}}}}
        if oaep else {"algorithm": "rsaes_pkcs1v15"})
    return acms.RecipientInfo("ktri", {
        "version": "v0",
        "rid": acms.RecipientIdentifier("issuer_and_serial_number", {
            "issuer": cert.issuer, "serial_number": cert.serial_number}),
        "key_encryption_algorithm": alg, "encrypted_key": enc})


def kari(cert, cek):
    peer = ECC.import_key(cert.public_key.dump())
    eph = ECC.generate(curve="P-256")
    z = int((peer.pointQ * eph.d).x).to_bytes(32, "big")
    # id-aes128-wrap, without parameters (RFC 3565).
    wrap_alg = bytes.fromhex("300b0609608648016503040105")
    # ECC-CMS-SharedInfo: the wrap algorithm and the KEK length in bits as four octets,
    # [2] EXPLICIT.
    shared = (b"\x30" + bytes([len(wrap_alg) + 8]) + wrap_alg +
              b"\xa2\x06\x04\x04\x00\x00\x00\x80")
    kek = kdf_x963(z, 16, shared)
    eph_pub = akeys.PublicKeyInfo.load(eph.public_key().export_key(format="DER"))
    return acms.RecipientInfo("kari", {
        "version": "v3",
        "originator": acms.OriginatorIdentifierOrKey("originator_key", {
            "algorithm": {"algorithm": "ec"},
            "public_key": eph_pub["public_key"]}),
        "key_encryption_algorithm": acms.KeyEncryptionAlgorithm.load(
            acore.Sequence.load(b"\x30" + bytes([len(wrap_alg) + 8]) +
                                bytes.fromhex("06062b8104010b01") + wrap_alg).dump()),
        "recipient_encrypted_keys": [{
            "rid": acms.KeyAgreementRecipientIdentifier("issuer_and_serial_number", {
                "issuer": cert.issuer, "serial_number": cert.serial_number}),
            "encrypted_key": aes_wrap(kek, cek)}]})


def main():
    with tempfile.TemporaryDirectory() as tmp:
        def path(name):
            return os.path.join(tmp, name)
        for name in ("root", "tsa"):
            certtool("--generate-privkey", "--key-type", "ecdsa", "--curve", "secp256r1",
                     "--outfile", path(name + ".key"))
        certtool("--generate-self-signed", "--load-privkey", path("root.key"),
                 "--template", os.path.join(TMPL, "root.tmpl"), "--outfile", path("root.pem"))
        certtool("--generate-certificate", "--load-privkey", path("tsa.key"),
                 "--load-ca-privkey", path("root.key"), "--load-ca-certificate",
                 path("root.pem"), "--template", os.path.join(TMPL, "tsa.tmpl"),
                 "--outfile", path("tsa.pem"))
        with open(path("root.pem"), "rb") as f:
            ca = ax509.Certificate.load(der_of(f.read()))
        with open(path("tsa.pem"), "rb") as f:
            tsa = ax509.Certificate.load(der_of(f.read()))
        # Flag octet bits: 0 signature, 1 version, 2 imprint, 3 data, 4 signer, 5 name,
        # 6 policy.
        v2 = ts_response(path("tsa.key"), tsa, ca, True, True)
        v1 = ts_response(path("tsa.key"), tsa, ca, False, True)
        bare = ts_response(path("tsa.key"), tsa, ca, True, False)
        write("ts_verify", "ess-v2-data", b"\x1b" + v2 + ca.dump())
        write("ts_verify", "ess-v1-all", b"\x3b" + v1 + ca.dump())
        write("ts_verify", "no-certs", b"\x13" + bare + tsa.dump() + ca.dump())
        write("ts_verify", "untrusted", b"\x01" + v2)
        for name in ("resp-granted-ess-v1.der", "resp-granted-ess-v2-nocerts.der",
                     "resp-rejection-version.der"):
            write("ts_verify", "ts-corpus-" + name, b"\x03" + read("fuzz", "corpus", "ts", name))

    # Flag octet bits: 0 no signatures, 1 no chain, 2 no internal certificates, 3 no chain
    # verification, 4 binary, 5 no lists, 6 text, 7 no dual content.
    ca7 = der_of(read("test", "pkcs7", "data", "ca.pem"))
    signer7 = der_of(read("test", "pkcs7", "data", "signer.pem"))
    content = read("test", "pkcs7", "data", "content.txt")
    write("pkcs7_verify", "attached", b"\x10" + read("test", "pkcs7", "data",
                                                     "signed_attached.der") + ca7)
    write("pkcs7_verify", "detached", b"\x10" + read("test", "pkcs7", "data",
                                                     "signed_detached.der") + ca7 + content)
    write("pkcs7_verify", "detached-extra-signer", b"\x14" + read(
        "test", "pkcs7", "data", "signed_detached.der") + signer7 + ca7 + content)
    write("pkcs7_verify", "signing-time", b"\x00" + read("test", "pkcs7", "data",
                                                         "signed_time.der") + ca7)
    write("pkcs7_verify", "certs-only", b"\x08" + read("test", "pkcs7", "data",
                                                       "certs_only.der"))

    rsa = ax509.Certificate.load(der_of(read("test", "cms", "data", "env_rsa.pem")))
    ec = ax509.Certificate.load(der_of(read("test", "cms", "data", "env_ec.pem")))
    cek16 = bytes(range(0x40, 0x50))
    cek32 = bytes(range(0x40, 0x60))
    write("cms_decrypt", "ktri-pkcs1-aes128", enveloped(ktri(rsa, cek16, False), cek16,
                                                        "aes128_cbc"))
    write("cms_decrypt", "ktri-oaep-aes256", enveloped(ktri(rsa, cek32, True), cek32,
                                                       "aes256_cbc"))
    write("cms_decrypt", "kari-ecdh-aes128", enveloped(kari(ec, cek16), cek16, "aes128_cbc"))

    for line in read("test", "ct", "fixtures", "scts.txt").decode().splitlines():
        if line.startswith("#") or not line.strip():
            continue
        name, sct = line.split()[0], bytes.fromhex(line.split()[-1])
        tls = (len(sct) + 2).to_bytes(2, "big") + len(sct).to_bytes(2, "big") + sct
        write("sct", "tls-" + name, tls)
        write("sct", "der-" + name, acore.OctetString(tls).dump())
    scts = [bytes.fromhex(line.split()[-1]) for line in
            read("test", "ct", "fixtures", "scts.txt").decode().splitlines()
            if line.strip() and not line.startswith("#")]
    body = b"".join(len(s).to_bytes(2, "big") + s for s in scts)
    write("sct", "tls-all", len(body).to_bytes(2, "big") + body)


if __name__ == "__main__":
    main()
