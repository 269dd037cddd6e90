"""pycryptodome's side of the envelope and sign-final runs: one command a line on standard
input, one answer a line on standard output (hex, "ok"/"bad", or "fail")."""
import base64
import sys

from Cryptodome.Cipher import AES, PKCS1_v1_5
from Cryptodome.Hash import SHA1, SHA256, SHA384
from Cryptodome.PublicKey import DSA, ECC, RSA
from Cryptodome.Signature import DSS, pkcs1_15
from Cryptodome.Util.Padding import pad, unpad

HASHES = {"SHA1": SHA1, "SHA2-256": SHA256, "SHA2-384": SHA384}


def num(h):
    return int(h, 16)


def key(f):
    """The key a command names and the fields after it."""
    kind = f[0]
    if kind == "rsa":
        return RSA.construct((num(f[1]), num(f[2]), num(f[3]))), f[4:]
    if kind == "ec":
        return ECC.construct(curve=f[1], d=num(f[2])), f[3:]
    if kind == "dsa":  # p q g y x
        p, q, g, y, x = (num(v) for v in f[1:6])
        return DSA.construct((y, g, p, q, x)), f[6:]
    raise ValueError(kind)


def signer(k):
    return pkcs1_15.new(k) if isinstance(k, RSA.RsaKey) else DSS.new(k, "fips-186-3", "der")


def run(f):
    op = f[0]
    if op == "rsa-decrypt":
        k, (ct,) = key(f[1:])
        pt = PKCS1_v1_5.new(k).decrypt(bytes.fromhex(ct), None)
        return "fail" if pt is None else pt.hex()
    if op == "rsa-encrypt":
        k, (msg,) = key(f[1:])
        return PKCS1_v1_5.new(k.public_key()).encrypt(bytes.fromhex(msg)).hex()
    if op == "cbc-decrypt":
        k, iv, ct = (bytes.fromhex(v) for v in f[1:4])
        return unpad(AES.new(k, AES.MODE_CBC, iv).decrypt(ct), 16).hex()
    if op == "cbc-encrypt":
        k, iv, pt = (bytes.fromhex(v) for v in f[1:4])
        return AES.new(k, AES.MODE_CBC, iv).encrypt(pad(pt, 16)).hex()
    if op == "gcm-decrypt":
        k, iv, ct, tag = (bytes.fromhex(v) for v in f[1:5])
        return AES.new(k, AES.MODE_GCM, nonce=iv).decrypt_and_verify(ct, tag).hex()
    if op == "sign":
        k, (md, msg) = key(f[1:])
        return signer(k).sign(HASHES[md].new(bytes.fromhex(msg))).hex()
    if op in ("verify", "verify-b64"):
        k, (md, msg, sig) = key(f[1:])
        sig = base64.b64decode(sig, validate=True) if op == "verify-b64" else bytes.fromhex(sig)
        try:
            signer(k.public_key()).verify(HASHES[md].new(bytes.fromhex(msg)), sig)
            return "ok"
        except ValueError:
            return "bad"
    raise ValueError(op)


for line in sys.stdin:
    try:
        print(run(line.split()))
    except (ValueError, KeyError):
        print("fail")
    sys.stdout.flush()
