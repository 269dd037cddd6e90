#!/usr/bin/python3
"""The certificate-request suite's peer: pyasn1-modules' RFC 4211 module reads and writes the
structures, pycryptodome signs, encrypts and computes the password-based MAC.

  crmf_peer.py read KIND FILE       prints the fields of a DER structure, one "name: value" a line,
                                    and whether pyasn1 encodes it again to the same bytes
  crmf_peer.py make KIND OUT DATA   writes a structure built here (DATA: the suite's data dir)
  crmf_peer.py pbm FILE SECRET MSG  prints the password-based MAC (RFC 4211 section 4.4) of the
                                    hex message under the hex secret with the PBMParameter FILE
"""
import sys

from pyasn1.codec.der import decoder, encoder
from pyasn1.type import char, univ, useful
from pyasn1_modules import rfc4211, rfc5280
from Cryptodome.Cipher import AES, PKCS1_v1_5
from Cryptodome.Hash import HMAC, SHA1, SHA256, SHA512
from Cryptodome.PublicKey import ECC, RSA
from Cryptodome.Signature import DSS, pkcs1_15
from Cryptodome.Util.Padding import pad

OUT = []


def say(name, value):
    OUT.append(f"{name}: {value}")


def cn(name):
    """The common names of a Name, joined by '/'."""
    parts = []
    for rdn in name[0]:
        for atv in rdn:
            if atv["type"] == rfc5280.id_at_commonName:
                value, _ = decoder.decode(atv["value"])
                parts.append(str(value))
    return "/".join(parts)


def general_name(gn):
    kind = gn.getName()
    if kind == "directoryName":
        return "dirname " + cn(gn[kind])
    return f"{kind} {gn[kind]}"


def algorithm(alg):
    params = alg["parameters"]
    return f"{alg['algorithm']}" + ("" if not params.isValue else f" params {bytes(params).hex()}")


def time_text(t):
    return str(t[t.getName()])


def bits_hex(b):
    return b.asOctets().hex()


def decode_value(oid, any_value):
    """The value of a control or registration-information entry, decoded by its type."""
    table = {
        rfc4211.id_regCtrl_regToken: ("regToken", rfc4211.RegToken()),
        rfc4211.id_regCtrl_authenticator: ("authenticator", rfc4211.Authenticator()),
        rfc4211.id_regCtrl_pkiPublicationInfo: ("pkiPublicationInfo", rfc4211.PKIPublicationInfo()),
        rfc4211.id_regCtrl_oldCertID: ("oldCertID", rfc4211.OldCertId()),
        rfc4211.id_regCtrl_protocolEncrKey: ("protocolEncrKey", rfc4211.ProtocolEncrKey()),
        rfc4211.id_regInfo_utf8Pairs: ("utf8Pairs", rfc4211.UTF8Pairs()),
        rfc4211.id_regInfo_certReq: ("certReq", rfc4211.CertReq()),
    }
    if oid not in table:
        return "other", bytes(any_value).hex()
    name, spec = table[oid]
    value, rest = decoder.decode(bytes(any_value), asn1Spec=spec)
    assert not rest
    if name in ("regToken", "authenticator", "utf8Pairs"):
        return name, str(value)
    if name == "pkiPublicationInfo":
        infos = [f"{int(p['pubMethod'])} {general_name(p['pubLocation'])}" for p in value["pubInfos"]]
        return name, f"action {int(value['action'])} infos {infos}"
    if name == "oldCertID":
        return name, f"{general_name(value['issuer'])} serial {int(value['serialNumber'])}"
    if name == "protocolEncrKey":
        return name, str(value["algorithm"]["algorithm"])
    return name, f"id {int(value['certReqId'])} subject {cn(value['certTemplate']['subject'])}"


def read_template(t):
    for field in ("version", "serialNumber"):
        if t[field].isValue:
            say(field, int(t[field]))
    if t["signingAlg"].isValue:
        say("signingAlg", algorithm(t["signingAlg"]))
    for field in ("issuer", "subject"):
        if t[field].isValue:
            say(field, cn(t[field]))
    v = t["validity"]
    if v.isValue and (v["notBefore"].isValue or v["notAfter"].isValue):
        say("validity", " ".join(time_text(v[f]) if v[f].isValue else "-"
                                 for f in ("notBefore", "notAfter")))
    if t["publicKey"].isValue:
        say("publicKey", t["publicKey"]["algorithm"]["algorithm"])
    for field in ("issuerUID", "subjectUID"):
        if t[field].isValue:
            say(field, bits_hex(t[field]))
    if t["extensions"].isValue:
        for e in t["extensions"]:
            say("extension", f"{e['extnID']} {bool(e['critical'])} {bytes(e['extnValue']).hex()}")


def untagged(der):
    """The DER of an [n] IMPLICIT SEQUENCE as the plain SEQUENCE it tags."""
    return b"\x30" + der[1:]


def signature_verifies(sk, req):
    """Checks the proof's signature with the template's key, over the signing-key input when
    present, else over the request."""
    signed = (untagged(encoder.encode(sk["poposkInput"])) if sk["poposkInput"].isValue
              else encoder.encode(req))
    spki = untagged(encoder.encode(req["certTemplate"]["publicKey"]))
    sig = sk["signature"].asOctets()
    alg = str(sk["algorithmIdentifier"]["algorithm"])
    try:
        if alg == "1.2.840.10045.4.3.2":
            DSS.new(ECC.import_key(spki), "fips-186-3", encoding="der").verify(SHA256.new(signed), sig)
        elif alg == "1.2.840.113549.1.1.11":
            pkcs1_15.new(RSA.import_key(spki)).verify(SHA256.new(signed), sig)
        else:
            return "unchecked"
    except ValueError:
        return False
    return True


def read_popo(p, req):
    kind = p.getName()
    say("popo", kind)
    if kind == "signature":
        sk = p[kind]
        if sk["poposkInput"].isValue:
            auth = sk["poposkInput"]["authInfo"]
            a = auth.getName()
            if a == "sender":
                say("poposkInput", "sender " + general_name(auth[a]))
            else:
                say("poposkInput", f"publicKeyMAC {auth[a]['algId']['algorithm']} "
                                   f"{bits_hex(auth[a]['value'])}")
            say("poposkInput key", sk["poposkInput"]["publicKey"]["algorithm"]["algorithm"])
        say("signature alg", algorithm(sk["algorithmIdentifier"]))
        say("signature verifies", signature_verifies(sk, req))
    elif kind in ("keyEncipherment", "keyAgreement"):
        pk = p[kind]
        say(kind, f"{pk.getName()} {int(pk[pk.getName()])}"
            if pk.getName() == "subsequentMessage" else pk.getName())


def read(kind, der):
    specs = {"msgs": rfc4211.CertReqMessages(), "pbmp": rfc4211.PBMParameter(),
             "encval": rfc4211.EncryptedValue(), "certid": rfc4211.CertId(),
             "pubinfo": rfc4211.PKIPublicationInfo(), "template": rfc4211.CertTemplate()}
    value, rest = decoder.decode(der, asn1Spec=specs[kind])
    assert not rest
    if kind == "msgs":
        for msg in value:
            req = msg["certReq"]
            say("certReqId", int(req["certReqId"]))
            read_template(req["certTemplate"])
            if req["controls"].isValue:
                for atv in req["controls"]:
                    name, text = decode_value(atv["type"], atv["value"])
                    say("control " + name, text)
            if msg["popo"].isValue:
                read_popo(msg["popo"], req)
            if msg["regInfo"].isValue:
                for atv in msg["regInfo"]:
                    name, text = decode_value(atv["type"], atv["value"])
                    say("regInfo " + name, text)
    elif kind == "template":
        read_template(value)
    elif kind == "pbmp":
        say("salt", bytes(value["salt"]).hex())
        say("owf", algorithm(value["owf"]))
        say("iterationCount", int(value["iterationCount"]))
        say("mac", algorithm(value["mac"]))
    elif kind == "encval":
        for f in ("intendedAlg", "symmAlg", "keyAlg"):
            if value[f].isValue:
                say(f, algorithm(value[f]))
        if value["encSymmKey"].isValue:
            say("encSymmKey", bits_hex(value["encSymmKey"]))
        if value["valueHint"].isValue:
            say("valueHint", bytes(value["valueHint"]).hex())
        say("encValue", bits_hex(value["encValue"]))
    elif kind == "certid":
        say("issuer", general_name(value["issuer"]))
        say("serialNumber", int(value["serialNumber"]))
    elif kind == "pubinfo":
        say("action", int(value["action"]))
        for p in value["pubInfos"]:
            say("pubInfo", f"{int(p['pubMethod'])} {general_name(p['pubLocation'])}")
    say("reencodes", encoder.encode(value) == der)


def name_of(common_name):
    atv = rfc5280.AttributeTypeAndValue()
    atv["type"] = rfc5280.id_at_commonName
    atv["value"] = encoder.encode(char.UTF8String(common_name))
    rdn = rfc5280.RelativeDistinguishedName()
    rdn.append(atv)
    seq = rfc5280.RDNSequence()
    seq.append(rdn)
    n = rfc5280.Name()
    n["rdnSequence"] = seq
    return n


def put_name(template, field, common_name):
    n = name_of(common_name)
    target = template[field]
    target["rdnSequence"] = n["rdnSequence"]


def spki_of(der):
    value, _ = decoder.decode(der, asn1Spec=rfc5280.SubjectPublicKeyInfo())
    return value


def atv(oid, value):
    a = rfc4211.AttributeTypeAndValue()
    a["type"] = oid
    a["value"] = encoder.encode(value)
    return a


def dns(host):
    g = rfc5280.GeneralName()
    g["dNSName"] = host
    return g


def pem_body(path):
    import base64
    text = open(path).read()
    return base64.b64decode("".join(l for l in text.splitlines() if l and not l.startswith("-----")))


def ec_key(path):
    """The P-256 key of an RFC 5915 ECPrivateKey file, whose private octets may carry a leading
    zero that the importer refuses."""
    seq, _ = decoder.decode(pem_body(path))
    return ECC.construct(curve="P-256", d=int.from_bytes(bytes(seq[1]), "big"))


def make_msgs(data):
    """Two requests: one fully set with an ECDSA signature proof made here, one raVerified with
    registration information."""
    ec = ec_key(f"{data}/ec.key")
    msgs = rfc4211.CertReqMessages()

    msg = rfc4211.CertReqMsg()
    req = msg["certReq"]
    req["certReqId"] = 9
    t = req["certTemplate"]
    t["version"] = 2
    t["serialNumber"] = 77
    put_name(t, "issuer", "peer issuer")
    v = t["validity"]
    v["notBefore"]["generalTime"] = useful.GeneralizedTime("20300101000000Z")
    v["notAfter"]["utcTime"] = useful.UTCTime("401231235959Z")
    put_name(t, "subject", "peer subject")
    spki = spki_of(ec.public_key().export_key(format="DER"))
    for f in ("algorithm", "subjectPublicKey"):
        t["publicKey"][f] = spki[f]
    t["subjectUID"] = t["subjectUID"].clone(hexValue="a5")
    ext = rfc5280.Extension()
    ext["extnID"] = univ.ObjectIdentifier("1.3.6.1.4.1.99.8")
    ext["critical"] = True
    ext["extnValue"] = b"\x04\x01\x07"
    t["extensions"].append(ext)
    req["controls"].append(atv(rfc4211.id_regCtrl_regToken, rfc4211.RegToken("peer token")))
    req["controls"].append(atv(rfc4211.id_regCtrl_authenticator, rfc4211.Authenticator("peer auth")))
    cid = rfc4211.OldCertId()
    cid["issuer"]["directoryName"]["rdnSequence"] = name_of("old issuer")["rdnSequence"]
    cid["serialNumber"] = 4242
    req["controls"].append(atv(rfc4211.id_regCtrl_oldCertID, cid))
    pi = rfc4211.PKIPublicationInfo()
    pi["action"] = 1
    spi = rfc4211.SinglePubInfo()
    spi["pubMethod"] = 2
    spi["pubLocation"] = dns("www.peer.example")
    pi["pubInfos"].append(spi)
    req["controls"].append(atv(rfc4211.id_regCtrl_pkiPublicationInfo, pi))
    pek = rfc4211.ProtocolEncrKey()
    for f in ("algorithm", "subjectPublicKey"):
        pek[f] = spki[f]
    req["controls"].append(atv(rfc4211.id_regCtrl_protocolEncrKey, pek))
    # The proof: ecdsa-with-SHA256 over the DER of the CertRequest.
    signature = DSS.new(ec, "fips-186-3", encoding="der").sign(SHA256.new(encoder.encode(req)))
    sk = msg["popo"]["signature"]
    sk["algorithmIdentifier"]["algorithm"] = univ.ObjectIdentifier("1.2.840.10045.4.3.2")
    sk["signature"] = univ.BitString.fromOctetString(signature)
    msgs.append(msg)

    msg2 = rfc4211.CertReqMsg()
    msg2["certReq"]["certReqId"] = 10
    put_name(msg2["certReq"]["certTemplate"], "subject", "second")
    msg2["popo"].setComponentByName("raVerified", "")
    msg2["regInfo"].append(atv(rfc4211.id_regInfo_utf8Pairs, rfc4211.UTF8Pairs("name?value%")))
    inner = rfc4211.CertReq()
    inner["certReqId"] = 11
    put_name(inner["certTemplate"], "subject", "inner")
    msg2["regInfo"].append(atv(rfc4211.id_regInfo_certReq, inner))
    msgs.append(msg2)
    return encoder.encode(msgs)


def make_encval(data):
    """The certificate ee.pem under AES-128-CBC, its key encrypted to rsa.key with PKCS#1 v1.5."""
    rsa = RSA.import_key(open(f"{data}/rsa.key").read())
    cert = pem_body(f"{data}/ee.pem")
    key = bytes(range(16))
    iv = bytes(range(16, 32))
    enc = AES.new(key, AES.MODE_CBC, iv).encrypt(pad(cert, 16))
    ev = rfc4211.EncryptedValue()
    ev["symmAlg"]["algorithm"] = univ.ObjectIdentifier("2.16.840.1.101.3.4.1.2")
    ev["symmAlg"]["parameters"] = encoder.encode(univ.OctetString(iv))
    ev["encSymmKey"] = ev["encSymmKey"].clone(
        hexValue=PKCS1_v1_5.new(rsa.public_key()).encrypt(key).hex())
    ev["encValue"] = univ.BitString.fromOctetString(enc)
    return encoder.encode(ev)


HASHES = {"1.3.14.3.2.26": SHA1, "2.16.840.1.101.3.4.2.1": SHA256,
          "2.16.840.1.101.3.4.2.3": SHA512}
HMACS = {"1.3.6.1.5.5.8.1.2": SHA1, "1.2.840.113549.2.7": SHA1, "1.2.840.113549.2.9": SHA256,
         "1.2.840.113549.2.11": SHA512}


def pbm(der, secret, msg):
    """The owf over secret || salt, applied iterationCount times in all, keys the HMAC."""
    p, rest = decoder.decode(der, asn1Spec=rfc4211.PBMParameter())
    assert not rest
    owf = HASHES[str(p["owf"]["algorithm"])]
    key = owf.new(secret + bytes(p["salt"])).digest()
    for _ in range(int(p["iterationCount"]) - 1):
        key = owf.new(key).digest()
    return HMAC.new(key, msg, digestmod=HMACS[str(p["mac"]["algorithm"])]).hexdigest()


def make_pbmp(data):
    p = rfc4211.PBMParameter()
    p["salt"] = bytes(range(12))
    p["owf"]["algorithm"] = univ.ObjectIdentifier("1.3.14.3.2.26")
    p["iterationCount"] = 1000
    p["mac"]["algorithm"] = univ.ObjectIdentifier("1.2.840.113549.2.9")
    return encoder.encode(p)


def main():
    if sys.argv[1] == "read":
        read(sys.argv[2], open(sys.argv[3], "rb").read())
        print("\n".join(OUT))
    elif sys.argv[1] == "make":
        makers = {"msgs": make_msgs, "encval": make_encval, "pbmp": make_pbmp}
        open(sys.argv[3], "wb").write(makers[sys.argv[2]](sys.argv[4]))
    elif sys.argv[1] == "pbm":
        der = open(sys.argv[2], "rb").read()
        print(pbm(der, bytes.fromhex(sys.argv[3]), bytes.fromhex(sys.argv[4])))


if __name__ == "__main__":
    main()
