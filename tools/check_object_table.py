#!/usr/bin/env python3
"""Check the object table's data file: uniqueness rules and the OIDs against dumpasn1's OID file.

usage: check_object_table.py objects.txt [dumpasn1.cfg]

Uniqueness: short names are unique and long names are unique, except the three "NULL" rows; an
OID appears once, except the arcs the registry knows under two names (1.3 as "org" and
"identified-organization", 0.9.2342.19200300.100.1.1 as "uid" and "UID").
Against dumpasn1.cfg (its OIDs; its descriptions only to find the objects it places elsewhere):
an OID of the table that dumpasn1 lists is confirmed; one it does not list is an error when
dumpasn1 gives the row's short name to another OID (a mistyped arc), else it is counted.
"""
import collections
import sys

ALLOWED_DUPLICATE_OIDS = {"1.3", "0.9.2342.19200300.100.1.1"}
# Short names that dumpasn1 uses as plain words for other objects (checked by hand):
# arc roots (RSADSI, Netscape, OIW algorithms, the IANA directory arc, the data arc 0.9), the
# pilot "document" class, and RFC 3281/5755 clearance 2.5.1.5.55 (dumpasn1 lists the newer
# X.501 arc 2.5.4.55 only).
NAME_CLASHES = {1, 57, 376, 382, 395, 434, 447}


def load(path):
    rows = []
    for line in open(path, encoding="utf-8"):
        if line.startswith("#"):
            continue
        nid, sn, ln, oid, src = line.rstrip("\n").split("\t")
        rows.append((int(nid), sn, ln, oid, src))
    return rows


def load_dumpasn1(path):
    by_name = collections.defaultdict(set)
    oids = set()
    oid = None
    for line in open(path, encoding="latin-1"):
        line = line.strip()
        if line.startswith("OID = "):
            oid = ".".join(line[6:].split())
            oids.add(oid)
        elif line.startswith("Description = ") and oid:
            by_name[line[14:].strip().lower()].add(oid)
    return oids, by_name


def main():
    rows = load(sys.argv[1])
    bad = []
    assert [r[0] for r in rows] == list(range(len(rows))), "rows out of NID order"
    used = [r for r in rows if r[4] != "unused"]
    for field, label in ((1, "short name"), (2, "long name")):
        seen = collections.Counter(r[field] for r in used)
        for name, count in seen.items():
            if count > 1 and name != "NULL":
                bad.append(f"{label} {name!r} appears {count} times")
    oids = collections.Counter(r[3] for r in used if r[3] != "-")
    for oid, count in oids.items():
        if count > 1 and oid not in ALLOWED_DUPLICATE_OIDS:
            bad.append(f"OID {oid} appears {count} times")
    for r in used:
        if r[3] != "-":
            arcs = r[3].split(".")
            if not all(a.isdigit() for a in arcs) or arcs[0] not in "012" or len(arcs) < 2:
                bad.append(f"NID {r[0]}: malformed OID {r[3]}")
            elif arcs[0] in "01" and int(arcs[1]) >= 40:
                bad.append(f"NID {r[0]}: second arc too large in {r[3]}")
    confirmed = unknown = 0
    if len(sys.argv) > 2:
        known_oids, by_name = load_dumpasn1(sys.argv[2])
        for r in used:
            if r[3] == "-":
                continue
            if r[3] in known_oids:
                confirmed += 1
                continue
            # Not in dumpasn1: it must not be an object dumpasn1 knows under another OID.
            named = by_name.get(r[1].lower(), set())
            if named and r[0] not in NAME_CLASHES:
                bad.append(f"NID {r[0]} {r[1]}: OID {r[3]} unknown to dumpasn1, which gives"
                           f" {sorted(named)} for that name")
            else:
                unknown += 1
    for b in bad:
        print(b)
    print(f"{len(used)} rows; {confirmed} OIDs confirmed by dumpasn1, {unknown} unknown to it;"
          f" {len(bad)} problems")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
