#!/usr/bin/python3
"""Writes the seed corpus of the CMP message harness (fuzz/cmp_msg.cc) into fuzz/corpus/cmp_msg.

One PKIMessage (RFC 4210) of every body type, with every header field, protection and extra
certificates, built with pyasn1-modules' rfc4210 by the CMP interoperation suite's peer
(test/cmp_asn_interop/cmp_peer.py). The certificate, CRL and PKCS#10 request they carry come
from GnuTLS's certtool. The output is committed; run again only to change the corpus:
  fuzz/make_cmp_msg_corpus.py
"""
import os
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "cmp_msg")
PEER = os.path.join(HERE, "..", "test", "cmp_asn_interop", "cmp_peer.py")

TEMPLATE = """cn = "CMP corpus CA"
ca
cert_signing_key
crl_signing_key
expiration_days = 3650
crl_next_update = 3650
"""


def certtool(*args):
    return subprocess.run(["certtool", "--no-text", *args], check=True,
                          capture_output=True).stdout


def main():
    os.makedirs(OUT, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        tmpl = os.path.join(tmp, "ca.tmpl")
        with open(tmpl, "w") as f:
            f.write(TEMPLATE)
        key = os.path.join(tmp, "ca.key")
        certtool("--generate-privkey", "--key-type", "ecdsa", "--curve", "secp256r1",
                 "--outfile", key)
        cert_pem = os.path.join(tmp, "ca.pem")
        certtool("--generate-self-signed", "--load-privkey", key, "--template", tmpl,
                 "--outfile", cert_pem)
        cert = os.path.join(tmp, "ca.der")
        certtool("--certificate-info", "--infile", cert_pem, "--outder", "--outfile", cert)
        crl = os.path.join(tmp, "crl.der")
        certtool("--generate-crl", "--load-ca-privkey", key, "--load-ca-certificate", cert_pem,
                 "--template", tmpl, "--outder", "--outfile", crl)
        req = os.path.join(tmp, "req.der")
        certtool("--generate-request", "--load-privkey", key, "--template", tmpl, "--outder",
                 "--outfile", req)
        subprocess.run(["/usr/bin/python3", PEER, "make", OUT, cert, crl, req], check=True)


if __name__ == "__main__":
    main()
