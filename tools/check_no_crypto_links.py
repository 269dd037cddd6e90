#!/usr/bin/env python3
"""Project check: no binary of the build links a crypto or TLS library.

Reads the dynamic section of every ELF file under the build directory. Peers that an interop
test names are passed with --allow.
"""
import argparse
import os
import re
import subprocess
import sys

FORBIDDEN = re.compile(
    r"^lib(ssl|crypto|gnutls|nettle|hogweed|gcrypt|sodium|botan|crypto\+\+|cryptopp|mbed(tls|crypto|x509)"
    r"|wolfssl|tls|nss3|ssl3|smime3|p11-kit|tasn1|k5crypto|s2n|boringssl|aws-lc)[-.0-9]*\.so")


def is_elf(path):
    try:
        with open(path, "rb") as f:
            return f.read(4) == b"\x7fELF"
    except OSError:
        return False


def needed(path):
    out = subprocess.run(["readelf", "-d", "-W", path], capture_output=True, text=True).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build_dir")
    ap.add_argument("--allow", action="append", default=[])
    args = ap.parse_args()
    bad, seen = [], 0
    for root, dirs, files in os.walk(args.build_dir):
        for f in files:
            p = os.path.join(root, f)
            if os.path.islink(p) or not is_elf(p) or f.endswith(".o"):
                continue
            seen += 1
            for lib in needed(p):
                if FORBIDDEN.match(lib) and not any(lib.startswith(a) for a in args.allow):
                    bad.append(f"{p} links {lib}")
    for b in bad:
        print(b)
    if bad:
        return 1
    print(f"{seen} ELF files checked: none links a crypto or TLS library")
    return 0


if __name__ == "__main__":
    sys.exit(main())
