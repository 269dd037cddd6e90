#!/usr/bin/python3
"""Reads time-stamp requests and TSTInfo with asn1crypto's tsp module and pyasn1-modules'
rfc3161, or builds them with asn1crypto, or answers a request as an authority of its own.

  ts_view.py read req|tst FILE   prints the fields both parsers read
  ts_view.py read resp FILE      prints a response's status, its token's signer and TSTInfo
  ts_view.py make req|tst FILE   writes a DER value built by asn1crypto
  ts_view.py token KIND REQ TSA_KEY TSA_CERT CA_CERT OUT
                                 writes a granted response to the request, its token signed
                                 with pycryptodome's ECDSA over SHA-256; KIND spoils it:
                                 good, ct_data (content-type attribute id-data), ct_none (no
                                 content-type attribute), millis_0, millis_1000, micros_0,
                                 micros_1000 (the accuracy's part)
"""
import datetime
import sys

from asn1crypto import algos, cms, core, keys, pem, tsp, x509
from Cryptodome.Hash import SHA256
from Cryptodome.PublicKey import ECC
from Cryptodome.Signature import DSS
from pyasn1.codec.der import decoder, encoder
from pyasn1_modules import rfc3161


def show_imprint(mi):
    print("hash:", mi["hash_algorithm"]["algorithm"].native)
    print("message:", mi["hashed_message"].native.hex())


class RejectionResp(core.Sequence):
    """asn1crypto's TimeStampResp requires the token; RFC 3161 leaves it out of a refusal."""
    _fields = [("status", tsp.PKIStatusInfo)]


class Parts(core.SequenceOf):
    _child_spec = core.Any


def read_resp(der):
    outer = Parts.load(der, strict=True)
    resp = (tsp.TimeStampResp if len(outer) == 2 else RejectionResp).load(der, strict=True)
    status = resp["status"]
    print("status:", status["status"].native)
    print("text:", status["status_string"].native)
    print("failure:", sorted(status["fail_info"].native) if status["fail_info"].native else None)
    if len(outer) == 2:
        token = resp["time_stamp_token"]
        print("token:", token["content_type"].native)
        sd = token["content"]
        print("version:", sd["version"].native)
        encap = sd["encap_content_info"]
        print("content:", encap["content_type"].native)
        certs = sd["certificates"]
        print("certs:", [c.chosen.subject.native["common_name"] for c in certs]
              if certs.native else [])
        signer = sd["signer_infos"][0]
        print("signers:", len(sd["signer_infos"]), signer["sid"].chosen["serial_number"].native)
        print("digest:", signer["digest_algorithm"]["algorithm"].native)
        attrs = {a["type"].native: a["values"] for a in signer["signed_attrs"]}
        print("attrs:", sorted(attrs))
        if "signing_certificate_v2" in attrs:
            ids = attrs["signing_certificate_v2"][0]["certs"]
            print("ess:", "v2", [i["hash_algorithm"]["algorithm"].native for i in ids])
        elif "signing_certificate" in attrs:
            print("ess:", "v1", len(attrs["signing_certificate"][0]["certs"]))
        tst = encap["content"].parsed
        print("serial:", tst["serial_number"].native)
        print("nonce:", tst["nonce"].native)
        print("policy:", tst["policy"].dotted)
        print("ordering:", tst["ordering"].native)
        acc = tst["accuracy"]
        print("accuracy:", None if acc.native is None else
              (acc["seconds"].native, acc["millis"].native, acc["micros"].native))
    value, rest = decoder.decode(der, asn1Spec=rfc3161.TimeStampResp())
    print("pyasn1:", rest == b"" and encoder.encode(value) == der)


def read(kind, der):
    if kind == "resp":
        read_resp(der)
        return
    if kind == "req":
        req = tsp.TimeStampReq.load(der, strict=True)
        print("version:", req["version"].native)
        show_imprint(req["message_imprint"])
        print("policy:", req["req_policy"].dotted if req["req_policy"].native else None)
        print("nonce:", req["nonce"].native)
        print("cert_req:", req["cert_req"].native)
        exts = req["extensions"]
        print("extensions:", [(e["extn_id"].dotted, e["critical"].native) for e in exts])
        spec = rfc3161.TimeStampReq()
    else:
        tst = tsp.TSTInfo.load(der, strict=True)
        print("version:", tst["version"].native)
        print("policy:", tst["policy"].dotted)
        show_imprint(tst["message_imprint"])
        print("serial:", tst["serial_number"].native)
        print("time:", tst["gen_time"].native.isoformat())
        acc = tst["accuracy"]
        print("accuracy:", None if acc.native is None else
              (acc["seconds"].native, acc["millis"].native, acc["micros"].native))
        print("ordering:", tst["ordering"].native)
        print("nonce:", tst["nonce"].native)
        print("tsa:", tst["tsa"].native)
        spec = rfc3161.TSTInfo()
    value, rest = decoder.decode(der, asn1Spec=spec)
    # DER: the second parser's encoding gives back the same bytes.
    print("pyasn1:", rest == b"" and encoder.encode(value) == der)


def make(kind, path):
    imprint = tsp.MessageImprint({
        "hash_algorithm": algos.DigestAlgorithm({"algorithm": "sha384"}),
        "hashed_message": bytes(range(48)),
    })
    if kind == "req":
        value = tsp.TimeStampReq({
            "version": 1, "message_imprint": imprint, "req_policy": "1.3.6.1.4.1.99.2",
            "nonce": 0x0102030405060708090A, "cert_req": True,
        })
    else:
        value = tsp.TSTInfo({
            "version": 1, "policy": "1.3.6.1.4.1.99.2", "message_imprint": imprint,
            "serial_number": 2**70 + 5,
            "gen_time": datetime.datetime(2026, 12, 29, 7, 8, 9, tzinfo=datetime.timezone.utc),
            "accuracy": {"seconds": 2, "micros": 7}, "ordering": True, "nonce": -77,
            "tsa": x509.GeneralName(name="uniform_resource_identifier",
                                    value="http://tsa.example/"),
        })
    open(path, "wb").write(value.dump(force=True))


def der_cert(path):
    data = open(path, "rb").read()
    return x509.Certificate.load(pem.unarmor(data)[2] if pem.detect(data) else data)


def token(kind, req_path, key_path, cert_path, ca_path, out):
    req = tsp.TimeStampReq.load(open(req_path, "rb").read(), strict=True)
    tsa, ca = der_cert(cert_path), der_cert(ca_path)
    accuracy = {"seconds": 2, "millis": 5, "micros": 7}
    if kind.startswith(("millis_", "micros_")):
        part, value = kind.split("_")
        accuracy[part] = int(value)
    tst = tsp.TSTInfo({
        "version": 1,
        "policy": req["req_policy"].dotted if req["req_policy"].native else "1.3.6.1.4.1.99.1",
        "message_imprint": req["message_imprint"],
        "serial_number": 0x5EED,
        "gen_time": datetime.datetime(2026, 12, 29, 7, 8, 9, tzinfo=datetime.timezone.utc),
        "accuracy": accuracy,
        "nonce": req["nonce"].native,
    })
    content = tst.dump(force=True)
    attrs = [
        {"type": "message_digest", "values": [SHA256.new(content).digest()]},
        {"type": "signing_certificate_v2", "values": [{"certs": [
            {"cert_hash": SHA256.new(tsa.dump()).digest()}]}]},
    ]
    if kind != "ct_none":
        attrs.insert(0, {"type": "content_type",
                         "values": ["data" if kind == "ct_data" else "tst_info"]})
    signed = cms.CMSAttributes(attrs)
    # certtool writes the private scalar with a leading zero byte, which pycryptodome's reader
    # refuses: the scalar is read with asn1crypto.
    scalar = keys.ECPrivateKey.load(pem.unarmor(open(key_path, "rb").read())[2])["private_key"]
    key = ECC.construct(curve="P-256", d=scalar.native)
    # RFC 5652 section 5.4: the signature covers the attributes' DER with the SET tag.
    signature = DSS.new(key, "fips-186-3", encoding="der").sign(SHA256.new(signed.dump()))
    signer = cms.SignerInfo({
        "version": "v1",
        "sid": cms.SignerIdentifier(name="issuer_and_serial_number", value={
            "issuer": tsa.issuer, "serial_number": tsa.serial_number}),
        "digest_algorithm": {"algorithm": "sha256"},
        "signed_attrs": signed,
        "signature_algorithm": {"algorithm": "sha256_ecdsa"},
        "signature": signature,
    })
    sd = cms.SignedData({
        "version": "v3",
        "digest_algorithms": [{"algorithm": "sha256"}],
        "encap_content_info": {"content_type": "tst_info",
                               "content": core.ParsableOctetString(content)},
        "certificates": [tsa, ca],
        "signer_infos": [signer],
    })
    resp = tsp.TimeStampResp({
        "status": {"status": "granted"},
        "time_stamp_token": {"content_type": "signed_data", "content": sd},
    })
    open(out, "wb").write(resp.dump(force=True))


if sys.argv[1] == "read":
    read(sys.argv[2], open(sys.argv[3], "rb").read())
elif sys.argv[1] == "token":
    token(*sys.argv[2:8])
else:
    make(sys.argv[2], sys.argv[3])
