"""Splits a MIME message with the standard library's email parser and prints what it found,
one "key hex-value" line each, for the S/MIME writer's test."""
import email
import email.policy
import sys


def out(key, value):
    if isinstance(value, str):
        value = value.encode("utf-8", "surrogateescape")
    print(key, value.hex() if value else "-")


def main():
    with open(sys.argv[1], "rb") as f:
        msg = email.message_from_bytes(f.read(), policy=email.policy.compat32)
    out("type", msg.get_content_type())
    out("boundary", msg.get_boundary() or "")
    out("protocol", msg.get_param("protocol") or "")
    out("micalg", msg.get_param("micalg") or "")
    out("preamble", msg.preamble or "")
    out("defects", str(len(msg.defects)))
    parts = msg.get_payload() if msg.is_multipart() else []
    out("parts", str(len(parts)))
    for part in parts:
        out("part-headers", "".join("%s: %s\n" % kv for kv in part.items()))
        out("part-type", part.get_content_type())
        out("part-body", part.get_payload(decode=True))


main()
