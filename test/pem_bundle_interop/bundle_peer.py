#!/usr/bin/env python3
"""Structures for the multi-object and certificate PEM tests, built with python3-pyasn1 and
armoured with python3-asn1crypto's PEM writer.

  bundle_peer.py nseq <cert.pem>...       a Netscape certificate sequence of the certificates,
                                          as a "CERTIFICATE" block
  bundle_peer.py trusted <cert.pem> <alias>
                                          the certificate followed by trust data (trusted for
                                          serverAuth, rejected for clientAuth, the alias), as a
                                          "TRUSTED CERTIFICATE" block
"""
import sys

from asn1crypto import pem
from pyasn1.codec.der import decoder, encoder
from pyasn1.type import namedtype, tag, univ, char

NS_CERT_SEQUENCE = "2.16.840.1.113730.2.5"
SERVER_AUTH = "1.3.6.1.5.5.7.3.1"
CLIENT_AUTH = "1.3.6.1.5.5.7.3.2"


class Certificates(univ.SequenceOf):
    componentType = univ.Any()


class CertSequence(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType("type", univ.ObjectIdentifier()),
        namedtype.OptionalNamedType(
            "certs",
            Certificates().subtype(explicitTag=tag.Tag(tag.tagClassContext, tag.tagFormatConstructed, 0)),
        ),
    )


class Oids(univ.SequenceOf):
    componentType = univ.ObjectIdentifier()


class CertAux(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.OptionalNamedType("trust", Oids()),
        namedtype.OptionalNamedType(
            "reject", Oids().subtype(implicitTag=tag.Tag(tag.tagClassContext, tag.tagFormatSimple, 0))
        ),
        namedtype.OptionalNamedType("alias", char.UTF8String()),
    )


def cert_der(path):
    return pem.unarmor(open(path, "rb").read())[2]


def main():
    cmd = sys.argv[1]
    if cmd == "check":
        return
    if cmd == "nseq":
        seq = CertSequence()
        seq["type"] = univ.ObjectIdentifier(NS_CERT_SEQUENCE)
        certs = seq["certs"]
        for i, path in enumerate(sys.argv[2:]):
            certs[i] = univ.Any(cert_der(path))
        out = pem.armor("CERTIFICATE", encoder.encode(seq))
    elif cmd == "trusted":
        der = cert_der(sys.argv[2])
        decoder.decode(der)  # a certificate, whole
        aux = CertAux()
        aux["trust"][0] = univ.ObjectIdentifier(SERVER_AUTH)
        aux["reject"][0] = univ.ObjectIdentifier(CLIENT_AUTH)
        aux["alias"] = sys.argv[3]
        out = pem.armor("TRUSTED CERTIFICATE", der + encoder.encode(aux))
    else:
        sys.exit("unknown command " + cmd)
    sys.stdout.write(out.decode())


if __name__ == "__main__":
    main()
