#!/usr/bin/env python3
"""Writes the TLS group and signature-scheme tables from ssl/tls_groups.txt and
ssl/tls_sigalgs.txt (the formats are described at the head of each file).

Outputs:
  <out>/ssl/tls_groups.inc   TSRL_TLS_GROUP_NID_ROWS ({NID, id} rows), TSRL_TLS_GROUP_DEFAULT_IDS
                             and TSRL_TLS_GROUP_SUITEB_IDS;
  <out>/ssl/tls_sigalgs.inc  TSRL_TLS_SIGALG_ROWS, TSRL_TLS_SIGALG_LEGACY_ROW,
                             TSRL_TLS_SIGALG_DEFAULT_CODES, TSRL_TLS_SIGALG_SUITEB_CODES and
                             TSRL_TLS_SIGALG_SLOT_DEFAULTS (0 for none).
Objects are written as the NID_ names of tessrel/object_ids.h, so a misspelt name does not
compile. Counts, repeats and list members are checked here.
Usage: gen_tls_tables.py <out dir> <groups file> <sigalgs file>
"""
import os
import re
import sys

GROUP_ROWS = 45
GROUP_DEFAULTS = 17
SIGALG_ROWS = 31
SLOTS = 9


def fail(path, lineno, msg):
    sys.exit(f"{path}:{lineno}: {msg}")


def nid(sn):
    return "NID_" + re.sub(r"[^A-Za-z0-9_]", "_", sn)


def code(text, path, lineno):
    if not re.fullmatch(r"[0-9A-F]{4}", text):
        fail(path, lineno, f"bad code {text!r}")
    return int(text, 16)


def lines(path):
    with open(path, encoding="utf-8") as f:
        for lineno, line in enumerate(f, 1):
            line = line.strip()
            if line and not line.startswith("#"):
                yield lineno, line.split()


def hexlist(values):
    return ", ".join(f"0x{v:04X}" for v in values)


def macro(name, body_lines):
    return f"#define {name} \\\n" + " \\\n".join("  " + b for b in body_lines) + "\n"


def groups(path):
    rows, lists = [], {}
    for lineno, f in lines(path):
        if f[0] in ("default", "suiteb"):
            if f[0] in lists:
                fail(path, lineno, f"second {f[0]} line")
            lists[f[0]] = [code(x, path, lineno) for x in f[1:]]
            continue
        if len(f) != 2:
            fail(path, lineno, "want: id short-name")
        gid = code(f[0], path, lineno)
        if gid == 0 or any(gid == r[0] for r in rows):
            fail(path, lineno, f"group id {f[0]} is 0 or repeated")
        rows.append((gid, f[1]))
    if len(rows) != GROUP_ROWS:
        sys.exit(f"{path}: {len(rows)} group rows, want {GROUP_ROWS}")
    if len(lists.get("default", [])) != GROUP_DEFAULTS or not lists.get("suiteb"):
        sys.exit(f"{path}: want {GROUP_DEFAULTS} default ids and a suiteb line")
    ids = {r[0] for r in rows}
    for name, values in lists.items():
        if len(set(values)) != len(values) or not set(values) <= ids:
            sys.exit(f"{path}: the {name} list repeats an id or names one without a row")
    out = macro("TSRL_TLS_GROUP_NID_ROWS", [f"{{{nid(sn)}, 0x{gid:04X}}}," for gid, sn in rows])
    out += f"#define TSRL_TLS_GROUP_DEFAULT_IDS {hexlist(lists['default'])}\n"
    out += f"#define TSRL_TLS_GROUP_SUITEB_IDS {hexlist(lists['suiteb'])}\n"
    return out


def sigalg_row(f, path, lineno):
    if len(f) != 8:
        fail(path, lineno, "want: name code hash digest-index signature slot combined curve")
    name, cp, hash_, idx, sig, slot, comb, curve = f
    obj = lambda sn: "0" if sn == "-" else nid(sn)
    if (hash_ == "-") != (idx == "-1"):
        fail(path, lineno, "a digest index without a hash, or a hash without one")
    if not 0 <= int(slot) < SLOTS:
        fail(path, lineno, f"slot {slot} out of range")
    c = code(cp, path, lineno)
    return c, (f'{{"{name}", 0x{c:04X}, {obj(hash_)}, {int(idx)}, {obj(sig)}, {int(slot)}, '
               f"{obj(comb)}, {obj(curve)}, 1}},")


def sigalgs(path):
    rows, lists, legacy = [], {}, None
    for lineno, f in lines(path):
        if f[0] == "legacy":
            legacy = sigalg_row(f[1:], path, lineno)[1].rstrip(",")
        elif f[0] in ("default", "suiteb"):
            lists[f[0]] = [code(x, path, lineno) for x in f[1:]]
        elif f[0] == "slot-default":
            if len(f) != SLOTS + 1:
                fail(path, lineno, f"want {SLOTS} slot defaults")
            lists["slot"] = [0 if x == "-" else code(x, path, lineno) for x in f[1:]]
        else:
            c, text = sigalg_row(f, path, lineno)
            if any(c == r[0] for r in rows):
                fail(path, lineno, f"code point {f[1]} repeated")
            rows.append((c, text))
    if len(rows) != SIGALG_ROWS or legacy is None:
        sys.exit(f"{path}: {len(rows)} rows, want {SIGALG_ROWS} and a legacy row")
    codes = [r[0] for r in rows]
    if sorted(lists.get("default", [])) != sorted(codes):
        sys.exit(f"{path}: the default list must hold every code point once")
    if not set(lists.get("suiteb", [0])) <= set(codes) or \
            not set(lists.get("slot", [0])) <= set(codes) | {0}:
        sys.exit(f"{path}: suiteb and slot-default must name rows")
    out = macro("TSRL_TLS_SIGALG_ROWS", [r[1] for r in rows])
    out += f"#define TSRL_TLS_SIGALG_LEGACY_ROW {legacy}\n"
    out += f"#define TSRL_TLS_SIGALG_DEFAULT_CODES {hexlist(lists['default'])}\n"
    out += f"#define TSRL_TLS_SIGALG_SUITEB_CODES {hexlist(lists['suiteb'])}\n"
    out += f"#define TSRL_TLS_SIGALG_SLOT_DEFAULTS {hexlist(lists['slot'])}\n"
    return out


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    head = "// Generated by tools/gen_tls_tables.py; do not edit.\n"
    with open(path, "w", encoding="utf-8") as f:
        f.write(head + text)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    out, gpath, spath = sys.argv[1:]
    write(os.path.join(out, "ssl", "tls_groups.inc"), groups(gpath))
    write(os.path.join(out, "ssl", "tls_sigalgs.inc"), sigalgs(spath))


if __name__ == "__main__":
    main()
