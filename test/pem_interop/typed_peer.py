#!/usr/bin/env python3
"""PEM files for the typed readers and writers, made by independent peers: python3-pycryptodome
(keys) and python3-asn1crypto (structures armoured with its own PEM writer).

  typed_peer.py pkcs8 <rsa key file>    the key as an unencrypted PKCS#8 "PRIVATE KEY" block
  typed_peer.py rsapub <spki file>      the RSA key of a "PUBLIC KEY" file as "RSA PUBLIC KEY"
  typed_peer.py ecparams <curve>        "EC PARAMETERS" naming the curve (RFC 5480 section 2.1.1)
  typed_peer.py ecpriv <curve>          a fresh RFC 5915 "EC PRIVATE KEY" block
"""
import sys

from asn1crypto import keys, pem

try:
    from Cryptodome.PublicKey import ECC, RSA
except ImportError:  # the PyPI package's name
    from Crypto.PublicKey import ECC, RSA


def main():
    cmd, arg = sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else None
    if cmd == "check":
        return
    if cmd == "pkcs8":
        out = RSA.import_key(open(arg).read()).export_key(pkcs=8).decode() + "\n"
    elif cmd == "rsapub":
        der = pem.unarmor(open(arg, "rb").read())[2]
        rsa = keys.PublicKeyInfo.load(der)["public_key"].parsed.dump()
        out = pem.armor("RSA PUBLIC KEY", rsa).decode()
    elif cmd == "ecparams":
        out = pem.armor("EC PARAMETERS", keys.ECDomainParameters({"named": arg}).dump()).decode()
    elif cmd == "ecpriv":
        curve = {"secp256r1": "P-256", "secp384r1": "P-384", "secp521r1": "P-521"}[arg]
        out = ECC.generate(curve=curve).export_key(format="PEM", use_pkcs8=False) + "\n"
    else:
        sys.exit("unknown command " + cmd)
    sys.stdout.write(out)


if __name__ == "__main__":
    main()
