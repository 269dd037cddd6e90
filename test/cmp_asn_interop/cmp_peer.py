#!/usr/bin/python3
"""Reads and writes CMP messages (RFC 4210) with pyasn1-modules' rfc4210.

  cmp_peer.py read FILE
      decodes FILE as a PKIMessage, prints "reencoded: same" when pyasn1's DER of what it read
      is FILE again, then one line "path=value" per field it read (and "path.names=a,b" for
      the named bits set in a bit string with named bits)
  cmp_peer.py make DIR CERT CRL CSR
      writes DIR/<body>.der for every body type, built here from the DER certificate,
      CRL and PKCS#10 request given
"""
import os
import re
import sys

from pyasn1.codec.der import decoder, encoder
from pyasn1.type import char, namedtype, univ, useful
from pyasn1_modules import rfc2314, rfc2459, rfc2511, rfc4210

def spec_of(parent, name):
    types = parent.componentType
    return types.getTypeByPosition(types.getPositionByName(name))


def fix_cert_ids():
    """pyasn1-modules' rfc2511 stands an OCTET STRING in for GeneralName; CertId (RFC 4211
    section 6.5) takes the real one, in the two places RFC 4210 uses it."""
    fixed = namedtype.NamedTypes(namedtype.NamedType("issuer", rfc2459.GeneralName()),
                                 namedtype.NamedType("serialNumber", univ.Integer()))
    for cid in (spec_of(rfc4210.RevAnnContent(), "certId"),
                spec_of(rfc4210.RevRepContent(), "revCerts").componentType):
        cid.__dict__["componentType"] = fixed
        cid.__dict__["_componentTypeLen"] = len(fixed)
        cid._readOnly["componentType"] = fixed


fix_cert_ids()

WHOLE = (rfc2459.Certificate, rfc2459.CertificateList, rfc2314.CertificationRequest)


def leaf(v):
    if isinstance(v, univ.Null):
        return "NULL"
    if isinstance(v, univ.Boolean):
        return "TRUE" if v else "FALSE"
    if isinstance(v, univ.Integer):
        return str(int(v))
    if isinstance(v, univ.BitString):
        return "bits:" + "".join(str(b) for b in v)
    if isinstance(v, (char.AbstractCharacterString, useful.GeneralizedTime, useful.UTCTime)):
        return str(v)
    if isinstance(v, univ.OctetString):
        return "hex:" + bytes(v).hex()
    if isinstance(v, univ.ObjectIdentifier):
        return str(v)
    if isinstance(v, univ.Any):
        return "any:" + bytes(v).hex()
    return "?" + type(v).__name__


def walk(v, path, out):
    if isinstance(v, univ.Any) and re.search(r"\.nested\.\d+$", path):
        # The module leaves the nested messages as ANY: read each as a message.
        inner, rest = decoder.decode(bytes(v), asn1Spec=rfc4210.PKIMessage())
        out.append(f"{path}.trailing={len(rest)}")
        walk(inner, path, out)
    elif isinstance(v, WHOLE):
        # The DER of the certificate, CRL or request itself, without the tags of its field.
        base = next(t for t in WHOLE if isinstance(v, t))
        out.append(f"{path}=der:{encoder.encode(as_type(v, base())).hex()}")
    elif isinstance(v, univ.Choice):
        walk(v.getComponent(), f"{path}.{v.getName()}", out)
    elif isinstance(v, (univ.SequenceOf, univ.SetOf)):
        out.append(f"{path}#={len(v)}")
        for i, x in enumerate(v):
            walk(x, f"{path}.{i}", out)
    elif isinstance(v, (univ.Sequence, univ.Set)):
        for name in v.keys():
            c = v.getComponentByName(name)
            if c is not None and c.isValue:
                walk(c, f"{path}.{name}", out)
    else:
        out.append(f"{path}={leaf(v)}")
        if isinstance(v, univ.BitString) and v.namedValues:
            # The names the module gives the bits that are set (PKIFailureInfo's).
            names = [n for n, bit in v.namedValues.items() if bit < len(v) and v[bit]]
            out.append(f"{path}.names={','.join(names)}")


def read(path):
    der = open(path, "rb").read()
    msg, rest = decoder.decode(der, asn1Spec=rfc4210.PKIMessage())
    if rest:
        print("trailing:", len(rest))
    print("reencoded:", "same" if encoder.encode(msg) == der else "differs")
    out = []
    walk(msg, "msg", out)
    print("\n".join(out))


def load(path, spec):
    value, rest = decoder.decode(open(path, "rb").read(), asn1Spec=spec)
    assert not rest
    return value


def as_type(value, spec):
    """A copy of a decoded SEQUENCE in the (tagged) type of spec."""
    out = spec.clone()
    for name in value.keys():
        c = value.getComponentByName(name)
        if c is not None and c.isValue:
            out[name] = c
    return out


def set_value(parent, name, value):
    parent[name] = spec_of(parent, name).clone(value)


def dir_name(gn, cn):
    rdn = rfc2459.RelativeDistinguishedName()
    atv = rfc2459.AttributeTypeAndValue()
    atv["type"] = rfc2459.id_at_commonName
    atv["value"] = univ.Any(encoder.encode(char.UTF8String(cn)))
    rdn[0] = atv
    name = gn["directoryName"]
    name[""][0] = rdn


def pkisi(si, status, text=None, bits=()):
    si["status"] = status
    if text is not None:
        si["statusString"][0] = text
    if bits:
        pattern = "".join("1" if i in bits else "0" for i in range(max(bits) + 1))
        si["failInfo"] = spec_of(si, "failInfo").clone(f"'{pattern}'B")


def make(outdir, cert_path, crl_path, csr_path):
    cert = load(cert_path, rfc4210.CMPCertificate())
    crl = load(crl_path, rfc2459.CertificateList())
    csr = load(csr_path, rfc2314.CertificationRequest())

    def header(h):
        h["pvno"] = 2
        dir_name(h["sender"], "pyasn1 sender")
        dir_name(h["recipient"], "pyasn1 recipient")
        set_value(h, "messageTime", "20261231235959Z")
        h["protectionAlg"]["algorithm"] = rfc4210.id_PasswordBasedMac
        set_value(h, "senderKID", b"kid")
        set_value(h, "transactionID", b"\x00\x01\x02\x03")
        set_value(h, "senderNonce", b"nonce-s")
        set_value(h, "recipNonce", b"nonce-r")
        h["freeText"][0] = "made by pyasn1"
        itav = h["generalInfo"].getComponentType().clone()
        itav["infoType"] = univ.ObjectIdentifier("1.3.6.1.5.5.7.4.13")
        itav["infoValue"] = univ.Any(encoder.encode(univ.Null("")))
        h["generalInfo"][0] = itav

    def crmf(body, name):
        reqs = body[name]
        msg = reqs.getComponentType().clone()
        msg["certReq"]["certReqId"] = 7
        tmpl = msg["certReq"]["certTemplate"]
        rdn = rfc2459.RelativeDistinguishedName()
        atv = rfc2459.AttributeTypeAndValue()
        atv["type"] = rfc2459.id_at_commonName
        atv["value"] = univ.Any(encoder.encode(char.UTF8String("requested")))
        rdn[0] = atv
        tmpl["subject"][""][0] = rdn
        reqs[0] = msg

    def certrep(body, name):
        rep = body[name]
        rep["caPubs"][0] = cert
        resp = rep["response"].getComponentType().clone()
        resp["certReqId"] = 7
        pkisi(resp["status"], 1, "granted")
        resp["certifiedKeyPair"]["certOrEncCert"]["certificate"] = as_type(
            cert, spec_of(rfc4210.CertOrEncCert(), "certificate"))
        resp["rspInfo"] = b"info"
        rep["response"][0] = resp

    def body_of(body, name):
        if name in ("ir", "cr", "kur", "krr", "ccr"):
            crmf(body, name)
        elif name in ("ip", "cp", "kup", "ccp"):
            certrep(body, name)
        elif name == "p10cr":
            body["p10cr"] = as_type(csr, spec_of(body, "p10cr"))
        elif name == "popdecc":
            ch = body["popdecc"].getComponentType().clone()
            ch["owf"]["algorithm"] = univ.ObjectIdentifier("2.16.840.1.101.3.4.2.1")
            ch["witness"] = b"w"
            ch["challenge"] = b"c"
            body["popdecc"][0] = ch
        elif name == "popdecr":
            body["popdecr"][0] = 99
        elif name == "krp":
            k = body["krp"]
            pkisi(k["status"], 0)
            k["newSigCert"] = as_type(cert, spec_of(k, "newSigCert"))
            k["caCerts"][0] = cert
        elif name == "rr":
            d = body["rr"].getComponentType().clone()
            d["certDetails"]["serialNumber"] = 12345
            body["rr"][0] = d
        elif name == "rp":
            r = body["rp"]
            si = r["status"].getComponentType().clone()
            pkisi(si, 2, "refused", (1, 25))
            r["status"][0] = si
            r["crls"][0] = crl
        elif name == "ckuann":
            c = body["ckuann"]
            for f in ("oldWithNew", "newWithOld", "newWithNew"):
                c[f] = cert
        elif name == "cann":
            body["cann"] = as_type(cert, spec_of(body, "cann"))
        elif name == "rann":
            r = body["rann"]
            r["status"] = 5
            dir_name(r["certId"]["issuer"], "revoking CA")
            r["certId"]["serialNumber"] = 3
            r["willBeRevokedAt"] = "20270101000000Z"
            r["badSinceDate"] = "20260101000000Z"
        elif name == "crlann":
            body["crlann"][0] = crl
        elif name == "pkiconf":
            body["pkiconf"] = spec_of(body, "pkiconf").clone("")
        elif name == "nested":
            # The module leaves the nested messages as ANY.
            inner = rfc4210.PKIMessage()
            header(inner["header"])
            inner["body"]["pkiconf"] = spec_of(inner["body"], "pkiconf").clone("")
            body["nested"][0] = univ.Any(encoder.encode(inner))
        elif name in ("genm", "gen"):
            itav = body[name].getComponentType().clone()
            itav["infoType"] = univ.ObjectIdentifier("1.3.6.1.5.5.7.4.17")  # caCerts
            if name == "gen":
                certs = univ.SequenceOf(componentType=rfc4210.CMPCertificate())
                certs[0] = cert
                itav["infoValue"] = univ.Any(encoder.encode(certs))
            body[name][0] = itav
        elif name == "error":
            e = body["error"]
            pkisi(e["pKIStatusInfo"], 2, "failed", (0, 26))
            e["errorCode"] = 513
            e["errorDetails"][0] = "first"
            e["errorDetails"][1] = "second"
        elif name == "certConf":
            s = body["certConf"].getComponentType().clone()
            s["certHash"] = b"\xde\xad"
            s["certReqId"] = 7
            pkisi(s["statusInfo"], 0)
            body["certConf"][0] = s
        elif name == "pollReq":
            p = body["pollReq"].getComponentType().clone()
            p["certReqId"] = 8
            body["pollReq"][0] = p
        elif name == "pollRep":
            p = body["pollRep"].getComponentType().clone()
            p["certReqId"] = 8
            p["checkAfter"] = 300
            p["reason"][0] = "later"
            body["pollRep"][0] = p

    names = [nt.name for nt in rfc4210.PKIBody().componentType.namedTypes]
    for name in names:
        msg = rfc4210.PKIMessage()
        header(msg["header"])
        body_of(msg["body"], name)
        msg["protection"] = msg["protection"].clone("'0101'B")
        msg["extraCerts"][0] = cert
        open(os.path.join(outdir, ("genp" if name == "gen" else name) + ".der"), "wb").write(
            encoder.encode(msg))


if __name__ == "__main__":
    if sys.argv[1] == "read":
        read(sys.argv[2])
    else:
        make(*sys.argv[2:6])
