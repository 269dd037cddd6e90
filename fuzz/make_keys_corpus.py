#!/usr/bin/python3
"""Writes the seed corpus of the key readers' harness (fuzz/keys.cc) into fuzz/corpus/keys.

Keys come from two independent makers: GnuTLS's certtool (private keys of every type it
generates, in PEM and DER, one encrypted PKCS#8 key, public keys, DH parameters) and
pycryptodome (RSA, DSA and EC keys in their type-specific, PKCS#8, encrypted PKCS#8 and
SubjectPublicKeyInfo forms, and DSA parameters). The Microsoft key blobs and the PVK file are laid out here from
pycryptodome's RSA and DSA numbers (little-endian integers after the BLOBHEADER and the
RSAPUBKEY or DSSPUBKEY header). The output is committed; run again only to change the corpus:
  fuzz/make_keys_corpus.py
"""
import os
import struct
import subprocess
import sys
import tempfile

from Cryptodome.PublicKey import DSA, ECC, RSA

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "keys")
PASS = "fuzz"  # the pass phrase the harness gives


def write(name, data):
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def certtool(*args):
    return subprocess.run(["certtool", "--no-text", *args], check=True, capture_output=True,
                          env={**os.environ, "GNUTLS_PIN": PASS}).stdout


def certtool_keys(tmp):
    kinds = [("rsa", ["--key-type", "rsa", "--bits", "1024"]),
             ("rsa-pss", ["--key-type", "rsa-pss", "--bits", "1024"]),
             ("dsa", ["--key-type", "dsa", "--bits", "1024"]),
             ("ecdsa", ["--key-type", "ecdsa", "--curve", "secp256r1"]),
             ("ed25519", ["--key-type", "ed25519"]),
             ("ed448", ["--key-type", "ed448"]),
             ("x25519", ["--key-type", "x25519"])]
    for name, opts in kinds:
        pem = os.path.join(tmp, name + ".pem")
        certtool("--generate-privkey", *opts, "--outfile", pem)
        with open(pem, "rb") as f:
            write("certtool-%s.pem" % name, f.read())
        write("certtool-%s.der" % name,
              certtool("--load-privkey", pem, "--key-info", "--outder"))
        write("certtool-%s-pub.pem" % name, certtool("--load-privkey", pem, "--pubkey-info"))
        write("certtool-%s-pub.der" % name,
              certtool("--load-privkey", pem, "--pubkey-info", "--outder"))
    # One encrypted PKCS#8 key: certtool's iteration count makes every read of it slow.
    write("certtool-ed25519-p8-encrypted.der",
          certtool("--load-privkey", os.path.join(tmp, "ed25519.pem"), "--to-p8", "--password",
                   PASS, "--outder"))
    write("certtool-dh-params.pem", certtool("--get-dh-params", "--sec-param", "medium"))


def le(n, size):
    return n.to_bytes(size, "little")


def rsa_blobs(key):
    nbytes = (key.n.bit_length() + 7) // 8
    half = (nbytes + 1) // 2
    pub_header = struct.pack("<BBHI4sII", 0x06, 2, 0, 0xA400, b"RSA1", key.n.bit_length(), key.e)
    priv_header = struct.pack("<BBHI4sII", 0x07, 2, 0, 0xA400, b"RSA2", key.n.bit_length(), key.e)
    body = (le(key.p, half) + le(key.q, half) + le(key.d % (key.p - 1), half) +
            le(key.d % (key.q - 1), half) + le(pow(key.q, -1, key.p), half) + le(key.d, nbytes))
    public = pub_header + le(key.n, nbytes)
    private = priv_header + le(key.n, nbytes) + body
    # PVK: magic, reserved, key type 1 (exchange), not encrypted, no salt, the blob's length.
    pvk = struct.pack("<IIIIII", 0xB0B5F11E, 0, 1, 0, 0, len(private)) + private
    return public, private, pvk


def dsa_blobs(key):
    nbytes = (key.p.bit_length() + 7) // 8
    no_seed = struct.pack("<I", 0xFFFFFFFF) + bytes(20)
    head = lambda kind, magic: struct.pack("<BBHI4sI", kind, 2, 0, 0x2200, magic,
                                           key.p.bit_length())
    public = (head(0x06, b"DSS1") + le(key.p, nbytes) + le(key.q, 20) + le(key.g, nbytes) +
              le(key.y, nbytes) + no_seed)
    private = (head(0x07, b"DSS2") + le(key.p, nbytes) + le(key.q, 20) + le(key.g, nbytes) +
               le(key.x, 20) + no_seed)
    return public, private


def pycryptodome_keys():
    rsa = RSA.generate(1024)
    write("pycryptodome-rsa-pkcs1.der", rsa.export_key(format="DER", pkcs=1))
    write("pycryptodome-rsa-pkcs8.der", rsa.export_key(format="DER", pkcs=8))
    for form in ("PEM", "DER"):
        write("pycryptodome-rsa-pkcs8-encrypted." + form.lower(),
              rsa.export_key(format=form, pkcs=8, passphrase=PASS,
                             protection="PBKDF2WithHMAC-SHA1AndAES128-CBC"))
    write("pycryptodome-rsa-legacy-encrypted.pem",
          rsa.export_key(format="PEM", pkcs=1, passphrase=PASS))
    write("pycryptodome-rsa-pub.der", rsa.public_key().export_key(format="DER"))
    write("pycryptodome-rsa-pub-pkcs1.pem", rsa.public_key().export_key(format="PEM", pkcs=1))
    public, private, pvk = rsa_blobs(rsa)
    write("pycryptodome-rsa-publickeyblob.bin", public)
    write("pycryptodome-rsa-privatekeyblob.bin", private)
    write("pycryptodome-rsa.pvk", pvk)

    dsa = DSA.generate(1024)
    write("pycryptodome-dsa.der", dsa.export_key(format="DER", pkcs8=False))
    write("pycryptodome-dsa-pkcs8.pem", dsa.export_key(format="PEM"))
    write("pycryptodome-dsa-pub.der", dsa.public_key().export_key(format="DER"))
    # Dss-Parms (RFC 3279 section 2.3.2): the SEQUENCE of p, q and g, DER by hand.
    def integer(n):
        b = n.to_bytes(n.bit_length() // 8 + 1, "big")
        return b"\x02" + length(len(b)) + b
    def length(n):
        return bytes([n]) if n < 128 else bytes([0x80 | 2]) + n.to_bytes(2, "big")
    body = integer(dsa.p) + integer(dsa.q) + integer(dsa.g)
    write("pycryptodome-dsa-params.der", b"\x30" + length(len(body)) + body)
    public, private = dsa_blobs(dsa)
    write("pycryptodome-dsa-publickeyblob.bin", public)
    write("pycryptodome-dsa-privatekeyblob.bin", private)

    for curve in ("P-256", "P-384", "P-521"):
        ec = ECC.generate(curve=curve)
        tag = curve.lower()
        write("pycryptodome-%s-sec1.der" % tag, ec.export_key(format="DER", use_pkcs8=False))
        size = (ec.pointQ.size_in_bits() + 7) // 8
        point = b"\x04" + int(ec.pointQ.x).to_bytes(size, "big") + \
            int(ec.pointQ.y).to_bytes(size, "big")
        write("pycryptodome-%s-point.bin" % tag, point)
        write("pycryptodome-%s-pkcs8.der" % tag, ec.export_key(format="DER"))
        write("pycryptodome-%s-pub.pem" % tag, ec.public_key().export_key(format="PEM"))


def main():
    os.makedirs(OUT, exist_ok=True)
    for f in os.listdir(OUT):
        os.remove(os.path.join(OUT, f))
    with tempfile.TemporaryDirectory() as tmp:
        certtool_keys(tmp)
    pycryptodome_keys()
    return 0


if __name__ == "__main__":
    sys.exit(main())
