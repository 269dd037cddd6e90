#!/usr/bin/env python3
"""Merge the hand-typed fill files into the object table's data file (run once).

usage: merge_fill.py rows.txt fill1.txt [fill2.txt ...] > crypto/objects/objects.txt
"""
import sys


def main():
    rows = {}
    order = []
    for line in open(sys.argv[1], encoding="utf-8"):
        nid, sn, ln, oid, src = line.rstrip("\n").split("\t")
        rows[int(nid)] = [sn, ln, oid, src]
        order.append(int(nid))
    defs = {}
    src = "-"

    def expand(oid):
        if oid == "-":
            return oid
        head, _, rest = oid.partition(".")
        if not head.isdigit():
            base = defs[head]
            return base + ("." + rest if rest else "")
        return oid

    def put(nid, ln, oid):
        sn, old_ln, old_oid, old_src = rows[nid]
        assert old_src == "-", f"NID {nid} filled twice or given"
        if ln == "=":
            ln = sn
        elif ln == "~":
            ln = sn.lower()
        rows[nid] = [sn, ln, expand(oid), src]

    for path in sys.argv[2:]:
        for line in open(path, encoding="utf-8"):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            if line.startswith("@def "):
                _, name, value = line.split()
                defs[name] = expand(value)
            elif line.startswith("@src "):
                src = line[5:]
            elif line.startswith("@seq "):
                _, first, base, count, ln = line.split()
                base = expand(base)
                stem, last = base.rsplit(".", 1)
                for i in range(int(count)):
                    put(int(first) + i, ln, f"{stem}.{int(last) + i}")
            else:
                nid, ln, oid = [f.strip() for f in line.split("|")]
                put(int(nid), ln, oid)
    rows[0] = ["UNDEF", "undefined", "-", "X.660 (no object)"]
    for nid in (393, 404, 1323):
        rows[nid] = ["NULL", "NULL", "-", "no object"]
    missing = [n for n in order if rows[n][3] == "-"]
    assert not missing, f"rows without a source: {missing}"
    print("# NID\tshort name\tlong name\tOID (- for none)\tsource of the row")
    for n in order:
        print(f"{n}\t" + "\t".join(rows[n]))


if __name__ == "__main__":
    main()
