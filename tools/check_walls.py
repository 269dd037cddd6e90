#!/usr/bin/env python3
"""Checks the include walls of the tree.

- host/ plays the system: only the modules the design names include it, directly or through an
  internal header that does (the frame, the runtime, the threads module, the requester UI
  method, the file BIO, the interface table, and host/ itself).
- Public headers (include/tessrel/) never include internal ones, nor host/.

Usage: check_walls.py <source root>. Prints each violation and exits 1 when there is one.
"""
import re
import sys
from pathlib import Path

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)

# Sources that may reach host/ (paths relative to the root; a trailing slash names a directory).
HOST_ALLOWED = (
    "host/",
    "src/varkel_glue/",  # the frame
    "libcmt/",  # the runtime
    "crypto/threads_varkel/",  # the threads module
    "crypto/ui/",  # the requester UI method
    "crypto/bio/bss_file_amiga.cc",  # the file BIO
    "interface/",
)

# Trees whose sources the host wall applies to.
CHECKED_TREES = ("crypto", "providers", "ssl", "libcmt", "src", "interface", "include/internal")

SOURCE_SUFFIXES = (".cc", ".h", ".c", ".inc")


def includes(path):
    try:
        return INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace"))
    except OSError:
        return []


def allowed(rel):
    return any(rel == a or (a.endswith("/") and rel.startswith(a)) for a in HOST_ALLOWED)


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    root = Path(sys.argv[1]).resolve()
    internal = root / "include" / "internal"

    # The internal headers that reach host/, directly or through one another.
    reaches = {}

    def reaches_host(header, seen=()):
        if header in reaches:
            return reaches[header]
        path = root / "include" / header
        chain = None
        for inc in includes(path):
            if inc.startswith("host/"):
                chain = [inc]
                break
            if inc.startswith("internal/") and inc not in seen:
                sub = reaches_host(inc, seen + (header,))
                if sub is not None:
                    chain = [inc] + sub
                    break
        reaches[header] = chain
        return chain

    failures = []
    for tree in CHECKED_TREES:
        base = root / tree
        if not base.is_dir():
            continue
        for path in sorted(base.rglob("*")):
            if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
                continue
            rel = path.relative_to(root).as_posix()
            if rel.startswith("include/internal/"):
                continue  # headers are judged by the sources that include them
            if allowed(rel):
                continue
            for inc in includes(path):
                if inc.startswith("host/"):
                    failures.append(f"{rel}: includes {inc}; only the modules the design names "
                                    "may include host/")
                elif inc.startswith("internal/"):
                    chain = reaches_host(inc)
                    if chain is not None:
                        failures.append(f"{rel}: includes {inc}, which reaches host/ through "
                                        + " -> ".join(chain))

    for path in sorted((root / "include" / "tessrel").glob("*.h")):
        rel = path.relative_to(root).as_posix()
        for inc in includes(path):
            if inc.startswith("internal/") or inc.startswith("host/") or inc.startswith("crypto/"):
                failures.append(f"{rel}: a public header includes {inc}")

    for f in failures:
        print(f)
    if failures:
        print(f"{len(failures)} include wall violation(s)")
        return 1
    print("include walls hold")
    return 0


if __name__ == "__main__":
    sys.exit(main())
