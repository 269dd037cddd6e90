"""Prints the key algorithm, challenge and signature algorithm of a DER SignedPublicKeyAndChallenge
read from standard input, one per line, and the count of bytes left over."""
import sys

from pyasn1.codec.der import decoder
from pyasn1.type import char, namedtype, univ


class AlgorithmIdentifier(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("algorithm", univ.ObjectIdentifier()),
        namedtype.OptionalNamedType("parameters", univ.Any()))


class SubjectPublicKeyInfo(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("algorithm", AlgorithmIdentifier()),
        namedtype.NamedType("subjectPublicKey", univ.BitString()))


class PublicKeyAndChallenge(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("spki", SubjectPublicKeyInfo()),
        namedtype.NamedType("challenge", char.IA5String()))


class SignedPublicKeyAndChallenge(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("publicKeyAndChallenge", PublicKeyAndChallenge()),
        namedtype.NamedType("signatureAlgorithm", AlgorithmIdentifier()),
        namedtype.NamedType("signature", univ.BitString()))


der = sys.stdin.buffer.read()
spkac, rest = decoder.decode(der, asn1Spec=SignedPublicKeyAndChallenge())
pkac = spkac["publicKeyAndChallenge"]
print(pkac["spki"]["algorithm"]["algorithm"])
print(str(pkac["challenge"]))
print(spkac["signatureAlgorithm"]["algorithm"])
print(len(spkac["signature"].asOctets()))
print(len(rest))
