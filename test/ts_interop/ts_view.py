#!/usr/bin/python3
"""Reads time-stamp requests and TSTInfo with asn1crypto's tsp module and pyasn1-modules'
rfc3161, or builds them with asn1crypto.

  ts_view.py read req|tst FILE   prints the fields both parsers read
  ts_view.py read resp FILE      prints a response's status, its token's signer and TSTInfo
  ts_view.py make req|tst FILE   writes a DER value built by asn1crypto
"""
import datetime
import sys

from asn1crypto import algos, core, tsp, x509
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


if sys.argv[1] == "read":
    read(sys.argv[2], open(sys.argv[3], "rb").read())
else:
    make(sys.argv[2], sys.argv[3])
