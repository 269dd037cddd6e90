#!/usr/bin/env python3
"""Splits each URL read from standard input with urllib.parse and prints its parts.

One output line per input line: scheme, user information, host (brackets kept), port text
("0" for none), path ("/" for none), query and fragment, separated by tabs, or "refused" when urllib refuses the URL. A URL without "//" gets "//" in front first, as
the client takes a leading name for the host.
"""
import sys
from urllib.parse import urlsplit

for line in sys.stdin:
    url = line.rstrip("\n")
    if "//" not in url:
        url = "//" + url
    try:
        parts = urlsplit(url)
    except ValueError:
        print("refused")
        continue
    user, _, hostport = parts.netloc.rpartition("@")
    if hostport.startswith("["):
        end = hostport.find("]") + 1
        host, port = hostport[:end], hostport[end + 1:]
    else:
        host, _, port = hostport.partition(":")
    # In the client's terms: no port is "0", no path is "/".
    print("\t".join([parts.scheme, user, host, port or "0", parts.path or "/", parts.query,
                     parts.fragment]))
