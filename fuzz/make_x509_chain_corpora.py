#!/usr/bin/python3
"""Writes the seed corpora of the harnesses over certificates and what they sign: chain
verification (verify), extensions (x509v3_ext), lists and requests (crl_req), attribute
certificates (acert) and OCSP response verification (ocsp_verify).

GnuTLS's certtool makes a root, an intermediate with name constraints and policies, leaves
inside and outside those constraints, revocation lists and a request from the templates in
fuzz/templates. A verify input is a flags octet and then the DER items (target first, trust
anchor last, lists after). The extension corpus holds each extension of those certificates and
lists as a DER Extension, and extensions of the other registered types written here from their
RFC definitions. The attribute certificates (RFC 5755) and the OCSP responses (RFC 6960) are
built here with asn1crypto and signed with the intermediate's key by pycryptodome, each
followed by the certificates that check it. The output is committed; run again only to change
it:
  fuzz/make_x509_chain_corpora.py
"""
import os
import subprocess
import tempfile

import datetime

from asn1crypto import cms as acms
from asn1crypto import core as acore
from asn1crypto import crl as acrl
from asn1crypto import keys as akeys
from asn1crypto import ocsp as aocsp
from asn1crypto import pem as apem
from asn1crypto import x509 as ax509
from Cryptodome.Hash import SHA1, SHA256
from Cryptodome.PublicKey import ECC
from Cryptodome.Signature import DSS

HERE = os.path.dirname(os.path.abspath(__file__))
TMPL = os.path.join(HERE, "templates")
OUT = os.path.join(HERE, "corpus")


def certtool(*args):
    return subprocess.run(["certtool", "--no-text", *args], check=True, capture_output=True,
                          stdin=subprocess.DEVNULL).stdout


def write(sub, name, data):
    os.makedirs(os.path.join(OUT, sub), exist_ok=True)
    with open(os.path.join(OUT, sub, name), "wb") as f:
        f.write(data)


def tlv(tag, body):
    n = len(body)
    if n < 0x80:
        ln = bytes([n])
    else:
        b = n.to_bytes((n.bit_length() + 7) // 8, "big")
        ln = bytes([0x80 | len(b)]) + b
    return bytes([tag]) + ln + body


def oid(text):
    parts = [int(x) for x in text.split(".")]
    body = bytes([parts[0] * 40 + parts[1]])
    for p in parts[2:]:
        enc = [p & 0x7F]
        p >>= 7
        while p:
            enc.append(0x80 | (p & 0x7F))
            p >>= 7
        body += bytes(reversed(enc))
    return tlv(0x06, body)


def seq(*items):
    return tlv(0x30, b"".join(items))


def ext(oid_text, value, critical=False):
    crit = tlv(0x01, b"\xff") if critical else b""
    return seq(oid(oid_text), crit, tlv(0x04, value))


def gen_time(text):
    return tlv(0x18, text.encode())


# Extensions of the registered types that certtool does not write, from their RFC definitions.
URI = tlv(0x86, b"http://example.com/x.crl")
DP = seq(tlv(0xA0, tlv(0xA0, URI)))
EXTRA = {
    # RFC 3779 IP address blocks: 10.0.0.0/8 and a range of IPv6 addresses.
    "ip-addr-blocks": ext("1.3.6.1.5.5.7.1.7", seq(
        seq(tlv(0x04, b"\x00\x01"), seq(tlv(0x03, b"\x00\x0a"))),
        seq(tlv(0x04, b"\x00\x02"), seq(seq(tlv(0x03, b"\x00\x20\x01"),
                                            tlv(0x03, b"\x00\x20\x02")))))),
    "ip-addr-inherit": ext("1.3.6.1.5.5.7.1.7", seq(seq(tlv(0x04, b"\x00\x01"), b"\x05\x00"))),
    # RFC 3779 AS identifiers: 64496 and 64500-64510, inheriting RDIs.
    "as-ids": ext("1.3.6.1.5.5.7.1.8", seq(tlv(0xA0, seq(
        tlv(0x02, b"\x00\xfb\xf0"), seq(tlv(0x02, b"\x00\xfb\xf4"), tlv(0x02, b"\x00\xfb\xfe")))),
        tlv(0xA1, b"\x05\x00"))),
    "policy-mappings": ext("2.5.29.33", seq(seq(oid("1.2.3.4.1"), oid("1.2.3.4.2")))),
    "policy-constraints": ext("2.5.29.36", seq(tlv(0x80, b"\x00"), tlv(0x81, b"\x01")), True),
    "inhibit-any": ext("2.5.29.54", tlv(0x02, b"\x02"), True),
    "freshest-crl": ext("2.5.29.46", seq(DP)),
    "issuer-alt-name": ext("2.5.29.18", seq(tlv(0x82, b"ca.example.com"),
                                            tlv(0x87, b"\x7f\x00\x00\x01"))),
    "private-key-usage": ext("2.5.29.16", seq(tlv(0x80, b"20250101000000Z"),
                                              tlv(0x81, b"20350101000000Z"))),
    "subject-info-access": ext("1.3.6.1.5.5.7.1.11", seq(seq(oid("1.3.6.1.5.5.7.48.5"), URI))),
    "ocsp-nocheck": ext("1.3.6.1.5.5.7.48.1.5", b"\x05\x00"),
    "netscape-cert-type": ext("2.16.840.1.113730.1.1", tlv(0x03, b"\x06\xc0")),
    "netscape-comment": ext("2.16.840.1.113730.1.13", tlv(0x16, b"a comment")),
    "subject-directory-attributes": ext("2.5.29.9", seq(seq(
        oid("1.3.6.1.5.5.7.9.1"), tlv(0x31, gen_time("19700101000000Z"))))),
    "crl-number": ext("2.5.29.20", tlv(0x02, b"\x07")),
    "delta-crl": ext("2.5.29.27", tlv(0x02, b"\x06"), True),
    "issuing-dist-point": ext("2.5.29.28", seq(tlv(0xA0, tlv(0xA0, URI)), tlv(0x81, b"\xff"),
                                               tlv(0x83, b"\x06\x60")), True),
    "crl-reason": ext("2.5.29.21", tlv(0x0A, b"\x01")),
    "invalidity-date": ext("2.5.29.24", gen_time("20250301000000Z")),
    "certificate-issuer": ext("2.5.29.29", seq(tlv(0xA4, seq(tlv(0x31, seq(
        oid("2.5.4.3"), tlv(0x0C, b"Other CA")))))), True),
    "ocsp-nonce": ext("1.3.6.1.5.5.7.48.1.2", tlv(0x04, b"\x01\x02\x03\x04")),
    "ocsp-crlid": ext("1.3.6.1.5.5.7.48.1.3", seq(tlv(0xA0, tlv(0x16, b"http://example.com/c")),
                                                  tlv(0xA1, tlv(0x02, b"\x05")))),
    "ocsp-archive-cutoff": ext("1.3.6.1.5.5.7.48.1.6", gen_time("20250101000000Z")),
    # An RFC 6962 SCT list holding one version 1 timestamp with an empty signature body.
    "sct-list": ext("1.3.6.1.4.1.11129.2.4.2", tlv(0x04, (
        lambda sct: (len(sct) + 2).to_bytes(2, "big") + len(sct).to_bytes(2, "big") + sct)(
        b"\x00" + bytes(range(32)) + (1735689600000).to_bytes(8, "big") + b"\x00\x00" +
        b"\x04\x03\x00\x02\x30\x00"))),
    "tls-feature": ext("1.3.6.1.5.5.7.1.24", seq(tlv(0x02, b"\x05"))),
    "unknown": ext("1.2.3.4.5.6", tlv(0x04, b"opaque")),
}


def ec_key(key_path):
    # certtool's SEC 1 key, read by its private value.
    with open(key_path, "rb") as f:
        d = akeys.ECPrivateKey.load(apem.unarmor(f.read())[2])["private_key"].native
    return ECC.construct(curve="P-256", d=d)


def sign(key_path, tbs):
    return DSS.new(ec_key(key_path), "fips-186-3", encoding="der").sign(SHA256.new(tbs))


def utc(text):
    return datetime.datetime.strptime(text, "%Y%m%d").replace(tzinfo=datetime.timezone.utc)


def acert(key_path, issuer, holder, attrs):
    info = acms.AttributeCertificateInfoV2({
        "version": "v2",
        "holder": {"base_certificate_id": {
            "issuer": [ax509.GeneralName("directory_name", holder.issuer)],
            "serial": holder.serial_number}},
        "issuer": acms.AttCertIssuer("v2_form", {
            "issuer_name": [ax509.GeneralName("directory_name", issuer.subject)]}),
        "signature": {"algorithm": "sha256_ecdsa"},
        "serial_number": 4660,
        "att_cert_validity_period": {
            "not_before_time": acore.GeneralizedTime(utc("20250101")),
            "not_after_time": acore.GeneralizedTime(utc("20350101"))},
        "attributes": attrs,
    })
    return acms.AttributeCertificateV2({
        "ac_info": info, "signature_algorithm": {"algorithm": "sha256_ecdsa"},
        "signature": sign(key_path, info.dump())}).dump()


def ocsp_response(key_path, issuer, serial, status, by_key, certs, nonce):
    key_hash = SHA1.new(issuer.public_key["public_key"].contents[1:]).digest()
    single = {
        "cert_id": {"hash_algorithm": {"algorithm": "sha1"},
                    "issuer_name_hash": SHA1.new(issuer.subject.dump()).digest(),
                    "issuer_key_hash": key_hash, "serial_number": serial},
        "cert_status": status,
        "this_update": acore.GeneralizedTime(utc("20251201")),
        "next_update": acore.GeneralizedTime(utc("20350101")),
    }
    data = {
        "responder_id": ("by_key", key_hash) if by_key else ("by_name", issuer.subject),
        "produced_at": acore.GeneralizedTime(utc("20251201")),
        "responses": [single],
    }
    if nonce:
        data["response_extensions"] = [{"extn_id": "nonce",
                                        "extn_value": acore.OctetString(b"\x01\x02\x03\x04")}]
    tbs = aocsp.ResponseData(data)
    basic = aocsp.BasicOCSPResponse({
        "tbs_response_data": tbs, "signature_algorithm": {"algorithm": "sha256_ecdsa"},
        "signature": sign(key_path, tbs.dump()), "certs": certs})
    return aocsp.OCSPResponse({"response_status": "successful", "response_bytes": {
        "response_type": "basic_ocsp_response", "response": basic}}).dump()


def main():
    with tempfile.TemporaryDirectory() as tmp:
        def path(name):
            return os.path.join(tmp, name)
        for name in ("root", "inter", "leaf", "outside", "extras"):
            certtool("--generate-privkey", "--key-type", "ecdsa", "--curve", "secp256r1",
                     "--outfile", path(name + ".key"))
        certtool("--generate-self-signed", "--load-privkey", path("root.key"),
                 "--template", os.path.join(TMPL, "root.tmpl"), "--outfile", path("root.pem"))
        for name, issuer in (("inter", "root"), ("leaf", "inter"), ("outside", "inter"),
                             ("extras", "inter")):
            certtool("--generate-certificate", "--load-privkey", path(name + ".key"),
                     "--load-ca-privkey", path(issuer + ".key"), "--load-ca-certificate",
                     path(issuer + ".pem"), "--template", os.path.join(TMPL, name + ".tmpl"),
                     "--outfile", path(name + ".pem"))
        der = {}
        for name in ("root", "inter", "leaf", "outside", "extras"):
            der[name] = certtool("--certificate-info", "--infile", path(name + ".pem"),
                                 "--outder")

        def crl(issuer, revoked):
            args = ["--generate-crl", "--load-ca-privkey", path(issuer + ".key"),
                    "--load-ca-certificate", path(issuer + ".pem"),
                    "--template", os.path.join(TMPL, "crl.tmpl"), "--outder"]
            if revoked:
                args += ["--load-certificate", path(revoked + ".pem")]
            return certtool(*args)

        crl_empty = crl("inter", None)
        crl_leaf = crl("inter", "leaf")
        crl_root = crl("root", None)
        chain = der["leaf"] + der["inter"] + der["root"]
        # Flag octets: bit 0 CRL check, 1 all CRLs, 2 policy check, 3 explicit policy,
        # 4 strict, 5 partial chain, 6 deltas, 7 no time check plus the test policy.
        write("verify", "chain", b"\x00" + chain)
        write("verify", "chain-crl-good", b"\x03" + chain + crl_empty + crl_root)
        write("verify", "chain-crl-revoked", b"\x01" + chain + crl_leaf)
        write("verify", "chain-policy", b"\x0c" + chain)
        write("verify", "chain-policy-required", b"\x8c" + chain)
        write("verify", "chain-strict-all", b"\x9f" + chain + crl_leaf + crl_root)
        write("verify", "name-constraints-outside", b"\x10" + der["outside"] + der["inter"] +
              der["root"])
        write("verify", "partial-chain", b"\x20" + der["leaf"] + der["inter"])
        write("verify", "self-signed", b"\x00" + der["root"])

        # One of each extension type certtool wrote, named by its type.
        exts = {}
        for name in ("root", "inter", "leaf", "outside", "extras"):
            for e in ax509.Certificate.load(der[name])["tbs_certificate"]["extensions"]:
                exts.setdefault(e["extn_id"].native, e.dump())
        for e in acrl.CertificateList.load(crl_leaf)["tbs_cert_list"]["crl_extensions"]:
            exts.setdefault("crl-" + e["extn_id"].native, e.dump())
        for kind, value in exts.items():
            write("x509v3_ext", "certtool-" + kind.replace(" ", "-"), value)

        # Lists with the certificate of their issuer, and requests.
        write("crl_req", "crl-revoked", crl_leaf + der["inter"])
        write("crl_req", "crl-empty", crl_empty + der["inter"])
        write("crl_req", "crl-root-wrong-issuer", crl_root + der["leaf"])
        req = certtool("--generate-request", "--load-privkey", path("leaf.key"),
                       "--template", os.path.join(TMPL, "leaf.tmpl"), "--outder")
        write("crl_req", "request", req)

        inter = ax509.Certificate.load(der["inter"])
        leaf = ax509.Certificate.load(der["leaf"])
        group = acms.AttCertAttribute({"type": "group", "values": [acms.IetfAttrSyntax({
            "policy_authority": [ax509.GeneralName("uniform_resource_identifier",
                                                   "http://example.com/")],
            "values": [acms.IetfAttrValue("string", "admins"),
                       acms.IetfAttrValue("oid", "1.2.3.4")]})]})
        role = acms.AttCertAttribute({"type": "role", "values": [acms.RoleSyntax({
            "role_name": ax509.GeneralName("uniform_resource_identifier",
                                           "urn:role:operator")})]})
        write("acert", "group-role", acert(path("inter.key"), inter, leaf, [group, role]) +
              der["inter"])
        write("acert", "group", acert(path("inter.key"), inter, leaf, [group]))
        write("acert", "wrong-issuer-key", acert(path("inter.key"), inter, leaf, [role]) +
              der["root"])

        # Flag octet bits: 0 no internal certificates, 1 no signatures, 2 no chain, 3 no
        # chain verification, 4 no checks, 5 trust other, 6 partial chain.
        good = ocsp_response(path("inter.key"), inter, 16, ("good", acore.Null()), True,
                             [inter], True)
        revoked = ocsp_response(path("inter.key"), inter, 16, ("revoked", {
            "revocation_time": acore.GeneralizedTime(utc("20250601")),
            "revocation_reason": "key_compromise"}), False, [], False)
        write("ocsp_verify", "good-by-key", b"\x00" + good + der["root"])
        write("ocsp_verify", "good-trust-other", b"\x20" + good + der["inter"])
        write("ocsp_verify", "revoked-by-name", b"\x00" + revoked + der["inter"] + der["root"])
        write("ocsp_verify", "revoked-no-chain", b"\x0c" + revoked + der["inter"])
        write("ocsp_verify", "good-partial", b"\x40" + good + der["inter"])
    for name, value in EXTRA.items():
        write("x509v3_ext", name, value)


if __name__ == "__main__":
    main()
