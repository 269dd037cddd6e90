#!/usr/bin/python3
"""IP address texts as python3's ipaddress module reads and writes them, for the address suite.

Reads lines "parse TEXT" and "print HEX" on standard input and writes one line for each:
the address bytes in hex (or "-" when the module refuses the text), or the address as eight
upper-case groups without leading zeros (IPv6) or dotted decimal (IPv4).
"""
import ipaddress
import sys


def parse(text):
    # Scope ids and the other suffixes the module accepts are no address text here.
    if "%" in text or "/" in text:
        return "-"
    try:
        return ipaddress.ip_address(text).packed.hex()
    except ValueError:
        return "-"


def show(hexbytes):
    raw = bytes.fromhex(hexbytes)
    if len(raw) == 4:
        return str(ipaddress.IPv4Address(raw))
    groups = ipaddress.IPv6Address(raw).exploded.split(":")
    return ":".join(format(int(g, 16), "X") for g in groups)


for line in sys.stdin:
    kind, _, arg = line.rstrip("\n").partition(" ")
    print(parse(arg) if kind == "parse" else show(arg))
