"""Differential oracle for the string conversions: reads lines from standard input ("=" is the
empty hex text) and answers each with python3's own codecs.

  chars <hex of UTF-32BE>  ->  <utf-8 hex> <utf-16-be hex, or - when a character is past U+FFFF>
  utf8 <hex bytes>         ->  <utf-32-be hex of the decoded text, or - when utf-8 refuses it>
"""
import sys

for line in sys.stdin:
    kind, _, arg = line.strip().partition(" ")
    data = b"" if arg == "=" else bytes.fromhex(arg)
    if kind == "chars":
        text = data.decode("utf-32-be")
        bmp = "-" if any(ord(c) > 0xFFFF for c in text) else text.encode("utf-16-be").hex()
        print(text.encode("utf-8").hex() or "=", bmp or "=")
    elif kind == "utf8":
        try:
            print(data.decode("utf-8").encode("utf-32-be").hex() or "=")
        except UnicodeDecodeError:
            print("-")
    else:
        sys.exit(f"unknown request {kind}")
