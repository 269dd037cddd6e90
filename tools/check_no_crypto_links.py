#!/usr/bin/env python3
"""Project check: the build's binaries link nothing but what they may.

Reads the dynamic section of every ELF file under the build directory. Every binary may link the
C runtime (libc and its loader, libm, the threads, dynamic-loading and real-time parts, the
compiler's support library and sanitizer runtimes), the C++ runtime and the host library. An
interop test program (test_*_interop), a unit suite whose directory links an in-process peer (it
has a link.cmake) and a benchmark program (under bench/) may also link the independent peers given
with --peer. Any other library fails the check, whatever it is.
"""
import argparse
import os
import re
import subprocess
import sys

RUNTIME = re.compile(
    r"^(libc|libm|libpthread|libdl|librt|libgcc_s|libstdc\+\+|libasan|libubsan|libtsan|"
    r"ld-linux[-a-z0-9_.]*|ld64|ld|libvarkel_host)\.so[.0-9]*$")


SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def is_elf(path):
    try:
        with open(path, "rb") as f:
            return f.read(4) == b"\x7fELF"
    except OSError:
        return False


def needed(path):
    out = subprocess.run(["readelf", "-d", "-W", path], capture_output=True, text=True).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out)


def may_link_peers(build_dir, path):
    rel = os.path.relpath(path, build_dir).split(os.sep)
    if re.fullmatch(r"test_\w+_interop", rel[-1]) is not None or rel[0] == "bench":
        return True
    m = re.fullmatch(r"test_(\w+)", rel[-1])
    return m is not None and os.path.exists(os.path.join(SOURCE_DIR, "test", m.group(1),
                                                         "link.cmake"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build_dir")
    ap.add_argument("--peer", action="append", default=[],
                    help="library name prefix of a peer the interop tests name (e.g. libgcrypt)")
    args = ap.parse_args()
    bad, seen = [], 0
    for root, dirs, files in os.walk(args.build_dir):
        for f in files:
            p = os.path.join(root, f)
            if os.path.islink(p) or not is_elf(p) or f.endswith(".o"):
                continue
            seen += 1
            peers_ok = may_link_peers(args.build_dir, p)
            for lib in needed(p):
                if RUNTIME.match(lib):
                    continue
                if peers_ok and any(re.match(re.escape(peer) + r"[-.0-9]*\.so", lib)
                                    for peer in args.peer):
                    continue
                bad.append(f"{p} links {lib}, which is not on the allow-list")
    for b in bad:
        print(b)
    if bad:
        return 1
    print(f"{seen} ELF files checked: each links only the runtimes, the host library and its peers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
