#!/bin/sh
# Writes data/rsa_ocsp.der, an OCSP response (RFC 6960) saying "good" for the RSA leaf, signed
# by the suite's root, for gnutls-serv to staple. GnuTLS's tools make no responses, so the DER
# is put together here: the hashes of the certificate id by sha1sum, the signature
# (sha256WithRSAEncryption) by botan's sign command, the structure by a few lines of Python.
# The output is committed; run again only to change it:
#   test/ssl_client_interop/make_ocsp.sh
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out="$here/data"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

certtool --to-p8 --load-privkey "$out/root.key" --password= --no-text \
  --outfile "$tmp/root.p8" >/dev/null 2>&1

python3 - "$out" "$tmp" <<'EOF'
import base64, subprocess, sys

out, tmp = sys.argv[1], sys.argv[2]

def der_of_pem(path):
    text = open(path).read()
    body = text.split("-----BEGIN CERTIFICATE-----")[1].split("-----END CERTIFICATE-----")[0]
    return base64.b64decode("".join(body.split()))

def read_tlv(b, i):
    """(tag, start of contents, end of contents) of the element at i."""
    tag = b[i]
    n = b[i + 1]
    i += 2
    if n & 0x80:
        k = n & 0x7F
        n = int.from_bytes(b[i:i + k], "big")
        i += k
    return tag, i, i + n

def children(b, start, end):
    out = []
    while start < end:
        tag, s, e = read_tlv(b, start)
        out.append((tag, start, s, e))
        start = e
    return out

def tlv(tag, body):
    n = len(body)
    if n < 0x80:
        ln = bytes([n])
    else:
        raw = n.to_bytes((n.bit_length() + 7) // 8, "big")
        ln = bytes([0x80 | len(raw)]) + raw
    return bytes([tag]) + ln + body

def sha1(data):
    r = subprocess.run(["sha1sum"], input=data, capture_output=True, check=True)
    return bytes.fromhex(r.stdout.split()[0].decode())

def tbs_fields(cert):
    _, s, e = read_tlv(cert, 0)
    _, ts, te = read_tlv(cert, s)  # tbsCertificate
    f = children(cert, ts, te)
    if f[0][0] == 0xA0:  # version
        f = f[1:]
    return f  # serial, signature, issuer, validity, subject, subjectPublicKeyInfo, ...

leaf = der_of_pem(out + "/rsa.pem")
root = der_of_pem(out + "/root.pem")
lf = tbs_fields(leaf)
rf = tbs_fields(root)
serial = leaf[lf[0][1]:lf[0][3]]
root_subject = root[rf[4][1]:rf[4][3]]
spki = children(root, rf[5][2], rf[5][3])
key_bits = root[spki[1][2] + 1:spki[1][3]]  # the BIT STRING's contents after its unused-bits byte

sha1_alg = bytes.fromhex("300906052b0e03021a0500")
cert_id = tlv(0x30, sha1_alg + tlv(0x04, sha1(root_subject)) + tlv(0x04, sha1(key_bits)) + serial)
this_update = tlv(0x18, b"20260101000000Z")
next_update = tlv(0xA0, tlv(0x18, b"20991231000000Z"))
single = tlv(0x30, cert_id + b"\x80\x00" + this_update + next_update)  # good [0] IMPLICIT NULL
tbs = tlv(0x30, tlv(0xA1, root_subject) + this_update + tlv(0x30, single))

open(tmp + "/tbs.der", "wb").write(tbs)
sig = subprocess.run(["botan", "sign", "--hash=SHA-256", "--emsa=EMSA3", tmp + "/root.p8",
                      tmp + "/tbs.der"], capture_output=True, check=True).stdout
sig = base64.b64decode(sig.strip())

sha256_rsa = bytes.fromhex("300d06092a864886f70d01010b0500")
basic = tlv(0x30, tbs + sha256_rsa + tlv(0x03, b"\x00" + sig))
ocsp_basic = bytes.fromhex("06092b0601050507300101")
resp = tlv(0x30, bytes.fromhex("0a0100") + tlv(0xA0, tlv(0x30, ocsp_basic + tlv(0x04, basic))))
open(out + "/rsa_ocsp.der", "wb").write(resp)
EOF
