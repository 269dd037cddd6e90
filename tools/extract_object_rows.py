#!/usr/bin/env python3
"""Extract the object table's rows (NID and short name) from the object registry text.

Run once: reads the "Row names" paragraph and the table of named rows, writes one line per NID
   nid <TAB> short name <TAB> long name <TAB> OID <TAB> source
where the long name and OID are filled only for the rows the text gives in full ("given"); the
other rows get "-" and are completed by hand from their defining standards.
"""
import re
import sys


def main():
    text = open(sys.argv[1], encoding="utf-8").read()
    start = text.index("# Part 6.117:")
    body = text[start:text.index("# Part 6.118:")]
    given = {}
    for m in re.finditer(r'^\| (\d+) \| "([^"]*)" \| "([^"]*)" \| ([0-9.]+) \|$', body, re.M):
        given[int(m.group(1))] = (m.group(2), m.group(3), m.group(4))
    line = next(l for l in body.splitlines() if l.startswith("Row names:"))
    rows = line[line.index(": 0 UNDEF;") + 2:].rstrip(".").split("; ")
    out = []
    for i, r in enumerate(rows):
        nid, sn = r.split(" ", 1)
        assert int(nid) == i, (i, r)
        if sn == "(unused)":
            out.append(f"{i}\t-\t-\t-\tunused")
        elif i in given:
            g = given[i]
            assert g[0] == sn, (i, sn, g)
            out.append(f"{i}\t{sn}\t{g[1]}\t{g[2]}\tgiven")
        else:
            out.append(f"{i}\t{sn}\t-\t-\t-")
    assert len(out) == 1324
    open(sys.argv[2], "w", encoding="utf-8").write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
