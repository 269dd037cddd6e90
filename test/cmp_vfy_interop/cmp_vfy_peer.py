#!/usr/bin/python3
"""Builds protected CMP messages (RFC 4210) with pyasn1-modules and pycryptodome, for our
validation to check.

  cmp_vfy_peer.py sign KEY CERT TID RECIPNONCE OUT
      a pkiconf from the subject of the DER certificate CERT, signed with the PEM key KEY
      (RSA: sha256WithRSAEncryption, EC: ecdsa-with-SHA256), senderKID its subject key
      identifier, CERT as extra certificate
  cmp_vfy_peer.py mac SECRET REF TID RECIPNONCE OUT
      a pkiconf protected by the password-based MAC of RFC 4211 section 4.4 (SHA-256 one-way
      function, 500 iterations, HMAC-SHA1) under SECRET, senderKID REF
TID and RECIPNONCE are given in hexadecimal. Prints the sender nonce in hexadecimal.
"""
import base64
import os
import sys

from pyasn1.codec.der import decoder, encoder
from pyasn1.type import char, namedtype, univ
from pyasn1_modules import rfc2459, rfc4210, rfc4211, rfc5280
from Cryptodome.Hash import HMAC, SHA1, SHA256
from Cryptodome.PublicKey import ECC, RSA
from Cryptodome.Signature import DSS, pkcs1_15

ECDSA_SHA256 = univ.ObjectIdentifier("1.2.840.10045.4.3.2")
RSA_SHA256 = univ.ObjectIdentifier("1.2.840.113549.1.1.11")
SHA256_OID = univ.ObjectIdentifier("2.16.840.1.101.3.4.2.1")
HMAC_SHA1 = univ.ObjectIdentifier("1.3.6.1.5.5.8.1.2")


class ProtectedPart(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("header", rfc4210.PKIHeader()),
        namedtype.NamedType("infoValue", rfc4210.PKIBody()))


def spec_of(parent, name):
    types = parent.componentType
    return types.getTypeByPosition(types.getPositionByName(name))


def set_value(parent, name, value):
    parent[name] = spec_of(parent, name).clone(value)


def recipient(gn):
    rdn = rfc2459.RelativeDistinguishedName()
    atv = rfc2459.AttributeTypeAndValue()
    atv["type"] = rfc2459.id_at_commonName
    atv["value"] = univ.Any(encoder.encode(char.UTF8String("CMP Client")))
    rdn[0] = atv
    gn["directoryName"][""][0] = rdn


def header(h, sender_name, tid, recip_nonce, kid, nonce):
    h["pvno"] = 2
    if sender_name is None:
        recipient(h["sender"])
    else:
        h["sender"]["directoryName"][""] = sender_name
    recipient(h["recipient"])
    set_value(h, "senderKID", kid)
    set_value(h, "transactionID", tid)
    set_value(h, "senderNonce", nonce)
    set_value(h, "recipNonce", recip_nonce)


def finish(msg, protection, out):
    msg["protection"] = spec_of(msg, "protection").clone(
        binValue="".join(f"{b:08b}" for b in protection))
    open(out, "wb").write(encoder.encode(msg))


def protected_part(msg):
    part = ProtectedPart()
    part["header"] = msg["header"]
    part["infoValue"] = msg["body"]
    return encoder.encode(part)


def pkiconf(msg):
    msg["body"]["pkiconf"] = spec_of(msg["body"], "pkiconf").clone("")


def ec_key(pem):
    """The P-256 key of an RFC 5915 ECPrivateKey, whose private octets may carry a leading zero
    that the importer refuses."""
    body = base64.b64decode("".join(l for l in pem.splitlines() if l and not l.startswith("-")))
    seq, _ = decoder.decode(body)
    return ECC.construct(curve="P-256", d=int.from_bytes(bytes(seq[1]), "big"))


def subject_key_id(cert):
    for ext in cert["tbsCertificate"]["extensions"]:
        if ext["extnID"] == rfc5280.id_ce_subjectKeyIdentifier:
            kid, _ = decoder.decode(bytes(ext["extnValue"]), asn1Spec=univ.OctetString())
            return bytes(kid)
    raise SystemExit("no subject key identifier")


def sign(key_path, cert_path, tid, recip_nonce, out):
    cert_der = open(cert_path, "rb").read()
    cert, _ = decoder.decode(cert_der, asn1Spec=rfc5280.Certificate())
    cmp_cert, _ = decoder.decode(cert_der, asn1Spec=rfc4210.CMPCertificate())
    pem = open(key_path).read()
    nonce = os.urandom(16)
    msg = rfc4210.PKIMessage()
    subject, _ = decoder.decode(encoder.encode(cert["tbsCertificate"]["subject"]),
                                asn1Spec=rfc2459.Name())
    header(msg["header"], subject[""], tid, recip_nonce, subject_key_id(cert), nonce)
    if "RSA" in pem:
        msg["header"]["protectionAlg"]["algorithm"] = RSA_SHA256
        msg["header"]["protectionAlg"]["parameters"] = univ.Any(encoder.encode(univ.Null("")))
        signer = pkcs1_15.new(RSA.import_key(pem))
    else:
        msg["header"]["protectionAlg"]["algorithm"] = ECDSA_SHA256
        signer = DSS.new(ec_key(pem), "fips-186-3", encoding="der")
    pkiconf(msg)
    msg["extraCerts"][0] = cmp_cert
    finish(msg, signer.sign(SHA256.new(protected_part(msg))), out)
    print(nonce.hex())


def mac(secret, ref, tid, recip_nonce, out):
    salt = os.urandom(16)
    iterations = 500
    nonce = os.urandom(16)
    params = rfc4211.PBMParameter()
    params["salt"] = salt
    params["owf"]["algorithm"] = SHA256_OID
    params["iterationCount"] = iterations
    params["mac"]["algorithm"] = HMAC_SHA1
    msg = rfc4210.PKIMessage()
    header(msg["header"], None, tid, recip_nonce, ref, nonce)
    msg["header"]["protectionAlg"]["algorithm"] = rfc4210.id_PasswordBasedMac
    msg["header"]["protectionAlg"]["parameters"] = univ.Any(encoder.encode(params))
    pkiconf(msg)
    key = SHA256.new(secret + salt).digest()
    for _ in range(iterations - 1):
        key = SHA256.new(key).digest()
    finish(msg, HMAC.new(key, protected_part(msg), SHA1).digest(), out)
    print(nonce.hex())


if __name__ == "__main__":
    args = sys.argv[2:]
    if sys.argv[1] == "sign":
        sign(args[0], args[1], bytes.fromhex(args[2]), bytes.fromhex(args[3]), args[4])
    else:
        mac(args[0].encode(), args[1].encode(), bytes.fromhex(args[2]), bytes.fromhex(args[3]),
            args[4])
