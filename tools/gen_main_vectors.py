#!/usr/bin/env python3
"""Writes the main interface's vector table from the slot list (interface/main_slots.txt)."""
import sys

SLOTS = 6791


def main(src, out):
    table = ["nullptr"] * SLOTS
    seen = set()
    for lineno, line in enumerate(open(src), 1):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        parts = line.split()
        span, kind = parts[0], parts[1]
        fn = parts[2] if len(parts) > 2 else None
        first, _, last = span.partition("-")
        first, last = int(first), int(last or first)
        for n in range(first, last + 1):
            if n in seen or not 0 <= n < SLOTS:
                sys.exit(f"{src}:{lineno}: slot {n} repeated or out of range")
            seen.add(n)
            if kind == "zero":
                table[n] = "reinterpret_cast<::host::Vector>(&::tsrl::iface::zero_slot)"
            elif kind == "empty":
                table[n] = "nullptr"
            elif kind == "noop":
                table[n] = "reinterpret_cast<::host::Vector>(&::tsrl::iface::noop_slot)"
            elif kind == "reserved":
                table[n] = "reinterpret_cast<::host::Vector>(&::tsrl::iface::reserved_slot)"
            elif kind == "self":
                table[n] = f"TSRL_SELF_SLOT({fn})"
            elif kind == "direct":
                table[n] = f"reinterpret_cast<::host::Vector>(&{fn})"
            elif kind in ("slot", "adapter"):
                table[n] = f"TSRL_SLOT({fn})"
            else:
                sys.exit(f"{src}:{lineno}: unknown kind {kind}")
    with open(out, "w") as f:
        f.write("// Generated from interface/main_slots.txt; do not edit.\n")
        for n, entry in enumerate(table):
            f.write(f"/* {n} */ {entry},\n")
        f.write("HOST_VECTOR_END,\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
