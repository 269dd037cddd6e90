#!/usr/bin/python3
"""Writes the key-codec suite's version-2 keys (test/key_codec/data): OneAsymmetricKey
structures of RFC 5958 with their [1] public key, encoded by pyasn1 and encrypted with PBES2 by
python3-pycryptodome. The keys are those of the RFCs:
  ed25519_v2_pbkdf2.pem  RFC 8410 section 10.3, second example, as printed, under PBKDF2 with
                         HMAC-SHA1 and AES-256-CBC
  x25519_v2_scrypt.pem   RFC 7748 section 6.1 Alice's private and public key, under scrypt and
                         AES-128-CBC
  x25519_v2_wrong.pem    Alice's private key with Bob's public key (RFC 7748 section 6.1), under
                         PBKDF2 with HMAC-SHA1 and AES-128-CBC: the two halves disagree
The pass phrase of each is PASS. The output is committed; run again only to change it:
  test/key_codec/make_data.py
"""
import os
import sys

from Cryptodome.IO import PEM
from Cryptodome.IO._PBES import PBES2
from pyasn1.codec.der import encoder
from pyasn1.type import namedtype, tag, univ

PASS = b"version 2"

# RFC 8410 section 10.3, the key with an attribute and its public key, as printed.
RFC8410_V2 = bytes.fromhex(
    "3072020101300506032b657004220420d4ee72dbf913584ad5b6d8f1f769f8ad3afe7c28cbf1d4fbe097a88f44"
    "755842a01f301d060a2a864886f70d01090914310f0c0d437572646c652043686169727381210019bf44096984"
    "cdfe8541bac167dc3b96c85086aa30b6b6cb0c5c38ad703166e1")
# RFC 7748 section 6.1.
ALICE_PRIV = bytes.fromhex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a")
ALICE_PUB = bytes.fromhex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a")
BOB_PUB = bytes.fromhex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f")
ID_X25519 = "1.3.101.110"


class AlgorithmIdentifier(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("algorithm", univ.ObjectIdentifier()))


class OneAsymmetricKey(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("version", univ.Integer()),
        namedtype.NamedType("privateKeyAlgorithm", AlgorithmIdentifier()),
        namedtype.NamedType("privateKey", univ.OctetString()),
        namedtype.OptionalNamedType(
            "publicKey",
            univ.BitString().subtype(
                implicitTag=tag.Tag(tag.tagClassContext, tag.tagFormatSimple, 1))))


def one_asymmetric_key(oid, priv, pub):
    key = OneAsymmetricKey()
    key["version"] = 1
    key["privateKeyAlgorithm"]["algorithm"] = oid
    # RFC 8410 section 7: CurvePrivateKey, the raw key in an OCTET STRING.
    key["privateKey"] = encoder.encode(univ.OctetString(priv))
    key["publicKey"] = key.componentType["publicKey"].asn1Object.clone(hexValue=pub.hex())
    return encoder.encode(key)


def write(path, der, protection, params):
    epki = PBES2.encrypt(der, PASS, protection, params)
    with open(path, "w", encoding="ascii") as out:
        out.write(PEM.encode(epki, "ENCRYPTED PRIVATE KEY") + "\n")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = os.path.join(here, "data")
    os.makedirs(out, exist_ok=True)
    pbkdf2 = {"iteration_count": 2048}
    write(os.path.join(out, "ed25519_v2_pbkdf2.pem"), RFC8410_V2,
          "PBKDF2WithHMAC-SHA1AndAES256-CBC", pbkdf2)
    write(os.path.join(out, "x25519_v2_scrypt.pem"),
          one_asymmetric_key(ID_X25519, ALICE_PRIV, ALICE_PUB), "scryptAndAES128-CBC",
          {"iteration_count": 1024, "block_size": 8, "parallelization": 1})
    write(os.path.join(out, "x25519_v2_wrong.pem"),
          one_asymmetric_key(ID_X25519, ALICE_PRIV, BOB_PUB),
          "PBKDF2WithHMAC-SHA1AndAES128-CBC", pbkdf2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
