"""The session structure described to asn1crypto, field by field, as an independent reader and
writer of our session DER.

  session_asn1.py read   hex DER on stdin; prints one "name=value" line per field in order
                         ("-" when absent; integers in decimal, octets in hex, the peer
                         certificate as its subject common name), then "reencoded=yes|no"
  session_asn1.py write  prints the hex DER of a fixed session built here
"""
import sys

from asn1crypto import core, x509


def exp(n):
    return {"explicit": n, "optional": True}


class SessionAsn1(core.Sequence):
    _fields = [
        ("version", core.Integer),
        ("ssl_version", core.Integer),
        ("cipher", core.OctetString),
        ("session_id", core.OctetString),
        ("master_key", core.OctetString),
        ("key_arg", core.OctetString, {"implicit": 0, "optional": True}),
        ("time", core.Integer, exp(1)),
        ("timeout", core.Integer, exp(2)),
        ("peer", x509.Certificate, exp(3)),
        ("session_id_context", core.OctetString, exp(4)),
        ("verify_result", core.Integer, exp(5)),
        ("tlsext_hostname", core.OctetString, exp(6)),
        ("psk_identity_hint", core.OctetString, exp(7)),
        ("psk_identity", core.OctetString, exp(8)),
        ("tlsext_tick_lifetime_hint", core.Integer, exp(9)),
        ("tlsext_tick", core.OctetString, exp(10)),
        ("comp_id", core.OctetString, exp(11)),
        ("srp_username", core.OctetString, exp(12)),
        ("flags", core.Integer, exp(13)),
        ("tlsext_tick_age_add", core.Integer, exp(14)),
        ("max_early_data", core.Integer, exp(15)),
        ("alpn_selected", core.OctetString, exp(16)),
        ("tlsext_max_fragment_len_mode", core.Integer, exp(17)),
        ("ticket_appdata", core.OctetString, exp(18)),
        ("kex_group", core.Integer, exp(19)),
        ("peer_rpk", core.OctetString, exp(20)),
    ]


def show(name, value):
    if isinstance(value, core.Void) or value.native is None:
        return "-"
    if name == "peer":
        return value["tbs_certificate"]["subject"].native["common_name"]
    if isinstance(value, core.Integer):
        return str(value.native)
    return value.native.hex()


def read():
    der = bytes.fromhex(sys.stdin.read().strip())
    s = SessionAsn1.load(der, strict=True)
    print("fields=%d" % len(SessionAsn1._fields))
    for name, _, *rest in SessionAsn1._fields:
        print("%s=%s" % (name, show(name, s[name])))
    again = SessionAsn1.load(der)
    print("reencoded=%s" % ("yes" if again.dump(force=True) == der else "no"))


def write():
    s = SessionAsn1({
        "version": 1,
        "ssl_version": 0x0304,
        "cipher": b"\x13\x02",
        "session_id": bytes(range(32)),
        "master_key": bytes([0x5C] * 48),
        "time": 0x80000000,
        "timeout": 86400,
        "session_id_context": b"app",
        "verify_result": 10,
        "tlsext_hostname": b"host.example",
        "tlsext_tick_lifetime_hint": 7200,
        "tlsext_tick": b"\x00\x01\x02ticket",
        "flags": 1,
        "tlsext_tick_age_add": 0xFFFFFFFF,
        "max_early_data": 1024,
        "alpn_selected": b"http/1.1",
        "tlsext_max_fragment_len_mode": 255,
        "kex_group": 0x17,
    })
    print(s.dump().hex())


if __name__ == "__main__":
    {"read": read, "write": write}[sys.argv[1]]()
