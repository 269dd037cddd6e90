#!/usr/bin/env python3
"""Checks the include walls of the tree.

- host/ plays the system: only the modules the design names include it, directly or through an
  internal header that does (the frame, the runtime, the threads module, the requester UI
  method, the file BIO, the interface table, and host/ itself).
- Public headers (include/tessrel/) never include internal ones, nor host/.
- The modules (crypto/) never reach the providers (providers/): no crypto/ source includes a
  providers/ header, and, given the built objects, no crypto/ object calls or reads a symbol that a
  providers/ object defines, outside the few links the core needs to list and run its built-in
  providers (PROVIDER_LINKS).
- The providers use a module only through its header in include/internal/: no providers/ source
  includes a module's private header (crypto/...).

Usage:
  check_walls.py <source root> [<object list>]
      checks the tree; with a file that lists the library's built objects (one path a line, each
      under its target's directory TARGET.dir/ with the source's path, FILE.cc.o) also the
      symbols. Prints each violation and exits 1 when there is one.
  check_walls.py --self-test <fixture dir>
      checks the planted files of the fixture directory: every line marked with a comment
      "// planted: <wall>" must be found breaking that wall, and nothing else may be.
"""
import os
import re
import subprocess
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

# The links from the modules to the providers that the core needs, as (module source, providers
# source): the core's list of built-in providers, the library context's slot for the DRBG nonce
# state, and the plain HMAC, which runs the digest tables of the default provider directly.
PROVIDER_LINKS = {
    ("crypto/provider_core.cc", "providers/predefined.cc"),
    ("crypto/context.cc", "providers/implementations/rands/drbg.cc"),
    ("crypto/hmac/hmac_plain.cc", "providers/implementations/digests/simple_digests.cc"),
}

PLANTED = re.compile(r"//\s*planted:\s*([\w-]+)")


def includes(path):
    try:
        return INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace"))
    except OSError:
        return []


def allowed(rel):
    return any(rel == a or (a.endswith("/") and rel.startswith(a)) for a in HOST_ALLOWED)


def source_failures(root):
    """(path, line number, wall, text) of each include that breaks a wall."""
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
            for line, inc in numbered_includes(path):
                if rel.startswith("crypto/") and inc.startswith("providers/"):
                    failures.append((rel, line, "modules-providers",
                                     f"includes {inc}; the modules never reach the providers"))
                if rel.startswith("providers/") and inc.startswith("crypto/"):
                    failures.append((rel, line, "module-private",
                                     f"includes {inc}; the providers use a module only through "
                                     "its header in include/internal/"))
                if allowed(rel):
                    continue
                if inc.startswith("host/"):
                    failures.append((rel, line, "host", f"includes {inc}; only the modules the "
                                     "design names may include host/"))
                elif inc.startswith("internal/"):
                    chain = reaches_host(inc)
                    if chain is not None:
                        failures.append((rel, line, "host", f"includes {inc}, which reaches "
                                         "host/ through " + " -> ".join(chain)))

    for path in sorted((root / "include" / "tessrel").glob("*.h")):
        rel = path.relative_to(root).as_posix()
        for line, inc in numbered_includes(path):
            if inc.startswith("internal/") or inc.startswith("host/") or inc.startswith("crypto/"):
                failures.append((rel, line, "public", f"a public header includes {inc}"))
    return failures


def numbered_includes(path):
    try:
        text = path.read_text(encoding="utf-8", errors="replace")
    except OSError:
        return []
    return [(text.count("\n", 0, m.start()) + 1, m.group(1)) for m in INCLUDE.finditer(text)]


def object_symbols(objects):
    """{object: (defined global symbols, undefined symbols)} from readelf, in batches."""
    result = {}
    for i in range(0, len(objects), 200):
        batch = objects[i:i + 200]
        out = subprocess.run(["readelf", "-sW", *map(str, batch)], check=True,
                             capture_output=True, text=True).stdout
        # readelf names each file only when given more than one.
        current = batch[0] if len(batch) == 1 else None
        if current is not None:
            result[current] = (set(), set())
        for line in out.splitlines():
            if line.startswith("File: "):
                current = Path(line[6:].strip())
                result[current] = (set(), set())
                continue
            fields = line.split()
            if current is None or len(fields) < 8 or not fields[0].endswith(":"):
                continue
            bind, ndx, name = fields[4], fields[6], fields[7]
            if ndx == "UND":
                if name:
                    result[current][1].add(name)
            elif bind in ("GLOBAL", "WEAK"):
                result[current][0].add(name)
    return result


OBJECT_SOURCE = re.compile(r"^.*?\.dir/(.*)\.o$")


def symbol_failures(listing):
    """Each link from a crypto/ object to a symbol a providers/ object defines."""
    objects = [Path(os.path.normpath(line))
               for line in listing.read_text(encoding="utf-8").split() if line]
    symbols = object_symbols(objects)

    def source(obj):
        m = OBJECT_SOURCE.match(obj.as_posix())
        return m.group(1) if m else obj.as_posix()

    defined_by = {}
    for obj in objects:
        if source(obj).startswith("providers/"):
            for name in symbols.get(obj, ((), ()))[0]:
                defined_by[name] = source(obj)
    if not any(source(obj).startswith("crypto/") for obj in objects):
        return [f"{listing}: lists no object of crypto/"]
    failures = []
    for obj in objects:
        src = source(obj)
        if not src.startswith("crypto/"):
            continue
        for name in sorted(symbols.get(obj, ((), ()))[1]):
            owner = defined_by.get(name)
            if owner is not None and (src, owner) not in PROVIDER_LINKS:
                failures.append(f"{src}: uses {name} of {owner}; the modules never reach the "
                                "providers")
    return failures


def self_test(fixtures):
    planted = set()
    for path in sorted(fixtures.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        rel = path.relative_to(fixtures).as_posix()
        for number, text in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            m = PLANTED.search(text)
            if m:
                planted.add((rel, number, m.group(1)))
    found = {(rel, line, wall) for rel, line, wall, _ in source_failures(fixtures)}
    ok = True
    for miss in sorted(planted - found):
        print(f"not found: {miss[0]}:{miss[1]}: {miss[2]}")
        ok = False
    for extra in sorted(found - planted):
        print(f"unexpected: {extra[0]}:{extra[1]}: {extra[2]}")
        ok = False
    if not planted:
        print("no planted cases")
        ok = False
    print(f"{len(planted)} planted case(s) " + ("found" if ok else "not matched"))
    return 0 if ok else 1


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--self-test":
        return self_test(Path(sys.argv[2]).resolve())
    if len(sys.argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    root = Path(sys.argv[1]).resolve()
    failures = [f"{rel}:{line}: {text}" for rel, line, _, text in source_failures(root)]
    if len(sys.argv) == 3:
        failures += symbol_failures(Path(sys.argv[2]).resolve())

    for f in failures:
        print(f)
    if failures:
        print(f"{len(failures)} wall violation(s)")
        return 1
    print("walls hold")
    return 0


if __name__ == "__main__":
    sys.exit(main())
