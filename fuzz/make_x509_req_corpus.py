#!/usr/bin/python3
"""Writes the seed corpus of the request harness (fuzz/x509_req.cc) into fuzz/corpus/x509_req.

Requests come from GnuTLS's certtool, one for each key type it makes, with a challenge
password and extension requests, in PEM (under its "NEW CERTIFICATE REQUEST" label) and DER,
and one with no attributes at all. The output is committed; run again only to change the corpus:
  fuzz/make_x509_req_corpus.py
"""
import os
import subprocess
import tempfile

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "x509_req")

TEMPLATE = """cn = "req.example"
organization = "Example"
challenge_password = "pass1234"
dns_name = "www.example.com"
email = "someone@example.com"
signing_key
tls_www_client
"""

PLAIN_TEMPLATE = 'cn = "plain.example"\n'


def certtool(*args):
    return subprocess.run(["certtool", "--no-text", *args], check=True,
                          capture_output=True).stdout


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def main():
    os.makedirs(OUT, exist_ok=True)
    kinds = [("rsa", ["--key-type", "rsa", "--bits", "1024"]),
             ("rsa-pss", ["--key-type", "rsa-pss", "--bits", "1024"]),
             ("dsa", ["--key-type", "dsa", "--bits", "1024"]),
             ("ecdsa", ["--key-type", "ecdsa", "--curve", "secp256r1"]),
             ("ed25519", ["--key-type", "ed25519"])]
    with tempfile.TemporaryDirectory() as tmp:
        tmpl = os.path.join(tmp, "req.tmpl")
        with open(tmpl, "w") as f:
            f.write(TEMPLATE)
        plain = os.path.join(tmp, "plain.tmpl")
        with open(plain, "w") as f:
            f.write(PLAIN_TEMPLATE)
        for name, opts in kinds:
            key = os.path.join(tmp, name + ".key")
            certtool("--generate-privkey", *opts, "--outfile", key)
            pem = certtool("--generate-request", "--load-privkey", key, "--template", tmpl)
            write("certtool-%s.pem" % name, pem)
            req = os.path.join(tmp, name + ".pem")
            with open(req, "wb") as f:
                f.write(pem)
            write("certtool-%s.der" % name, certtool("--crq-info", "--infile", req, "--outder"))
        key = os.path.join(tmp, "ecdsa.key")
        write("certtool-plain.pem",
              certtool("--generate-request", "--load-privkey", key, "--template", plain))


if __name__ == "__main__":
    main()
