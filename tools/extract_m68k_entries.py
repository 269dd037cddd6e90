#!/usr/bin/env python3
"""Writes interface/m68k_entries.txt, the 68k entries of both function tables, from the design
documents' own lists (run once by hand; its output is committed).

Usage: extract_m68k_entries.py <lower-share document> <upper-share document> <output>

The lower-share document gives the entry-to-slot rule of entries 4 to 2803, the removed slots of
that range and the few register lists that need more than the register rule; the upper-share
document lists every entry from slot 2809 on, one row each, with its register list.
"""
import re
import sys

TABLE1_LAST = 5460
FIRST_UPPER = 2809


def section(text, title):
    """The chapter whose heading ends in this title, up to the next heading."""
    start = re.search(r"^# [^\n]*: " + re.escape(title) + "$", text, re.M).start()
    end = text.find("\n# ", start + 1)
    return text[start:end if end >= 0 else len(text)]


def spans(listing):
    out = set()
    for item in listing.split(","):
        first, _, last = item.strip().rstrip(".").partition("-")
        out.update(range(int(first), int(last or first) + 1))
    return out


def numbers(text):
    return [int(n) for n in re.findall(r"\d+", text)]


def no_entry(doc):
    """The slots without an entry: the variable-argument forms and a removed slot sharing the
    entry of the one before it."""
    part = section(doc, "68k function tables")
    forms = re.search(r"the variable-argument forms in slots ([\d, and]+):", part).group(1)
    shared = re.search(r"^- slot (\d+): slots \d+ and \1 are both removed", part, re.M).group(1)
    return set(numbers(forms)) | {int(shared)}


def entry_of_slots(skipped):
    """Entry (table, number) of every slot from 4 on, by the walk over the slots."""
    out, table, entry = {}, 1, 4
    for slot in range(4, 6791):
        if slot in skipped:
            continue
        out[slot] = (table, entry)
        entry += 1
        if table == 1 and entry > TABLE1_LAST:
            table, entry = 2, 4
    return out


def register_list(words):
    """A register list in the document's notation, from a list of register words."""
    regs = []
    for w in words:
        w = w.strip()
        m = re.fullmatch(r"(d\d) \(low byte\)", w)
        regs.append(m.group(1) + ".b" if m else w)
    return regs


def lower(doc):
    removed_text = re.search(r"it fills these \d+ slots of the lower share: ([^\n]*)", doc).group(1)
    removed = spans(removed_text)
    part = section(doc, "68k trampolines")
    lists = {}
    for m in re.finditer(r"^\| (\d+) \| (\d+) \| ([^|]+) \| ([^|]+) \|$", part, re.M):
        entry, slot = int(m.group(1)), int(m.group(2))
        lists[slot] = (entry, register_list(m.group(3).split(",") + m.group(4).split(",")))
    # The mixer with an entropy estimate: buffer a0, byte count d2, estimate d0:d1.
    m = re.search(r"Entry (\d+) \(slot (\d+), the call that mixes[^)]*\): buffer (a\d), byte count "
                  r"(d\d), estimate (d\d:d\d) into f1", part)
    lists[int(m.group(2))] = (int(m.group(1)), [m.group(3), m.group(4), m.group(5) + " double"])
    m = re.search(r"Entries (\d+) and (\d+) stand in the places of slots (\d+) and (\d+)", part)
    _, _, default_slot, builtin_slot = numbers(m.group(0))
    direct = {default_slot: "ui_default", builtin_slot: "ui_builtin"}
    # The slots whose function returns a 64-bit integer: d0 gets the high word.
    m = re.search(r"entries \d+ and \d+, slots (\d+) and (\d+), the counts of bytes", part)
    wide = set(numbers(m.group(0))[2:])
    return removed, lists, direct, wide


def upper(doc):
    rows = {}
    for title in re.findall(r"^# [^\n]*: (68k entries for slots \d+ to \d+)$", doc, re.M):
        for m in re.finditer(r"^\| (\d+) \| (\d+|—) \| ([^|]*) \| ([^|]*) \| ([^|]*) \|$",
                             section(doc, title), re.M):
            slot, entry, regs, notes = int(m.group(1)), m.group(2), m.group(3).strip(), m.group(5)
            if entry == "—":
                rows[slot] = None
                continue
            reserved = notes.strip().startswith("reserved")
            rows[slot] = (int(entry), "removed" if reserved else regs,
                          "64-bit result" in notes)
    return rows


def main(lower_path, upper_path, out_path):
    lower_doc, upper_doc = open(lower_path).read(), open(upper_path).read()
    removed, lists, direct, lower64 = lower(lower_doc)
    rows = upper(upper_doc)
    entries = entry_of_slots(no_entry(lower_doc))
    lines = [
        "# The 68k entries of both function tables: \"<table> <entry> <slot> <kind> [registers]\".",
        "# Kinds: open, close, zero (returns 0, reads nothing), none (no vector: a null word),",
        "# removed (the shared record whose routine returns 0), ui_default and ui_builtin (the",
        "# prompt-method entries that call no slot), rule (a trampoline whose registers follow the",
        "# register rule: addresses in a0-a3, integers in d0-d7), list (a trampoline with the",
        "# register list given); rule64 and list64 the same for a function with a 64-bit result, whose",
        "# high word goes to d0. Slot \"-\": no slot.",
        "1 0 - open", "1 1 - close", "1 2 - zero", "1 3 - zero",
        "2 0 - none", "2 1 - none", "2 2 - none", "2 3 - none",
    ]
    for slot, (table, entry) in sorted(entries.items()):
        if slot < FIRST_UPPER:
            if slot in removed:
                kind = "removed"
            elif slot in direct:
                kind = direct[slot]
            elif slot in lists:
                if lists[slot][0] != entry:
                    sys.exit(f"slot {slot}: listed entry {lists[slot][0]}, rule gives {entry}")
                kind = "list64 " if slot in lower64 else "list "
                kind += " ".join(lists[slot][1])
            else:
                kind = "rule64" if slot in lower64 else "rule"
        else:
            row = rows.get(slot)
            if row is None or row[0] != entry:
                sys.exit(f"slot {slot}: row {row}, rule gives entry {entry}")
            if row[1] == "removed":
                kind = "removed"
            else:
                regs = row[1].replace("—", "").strip()
                kind = ("list64" if row[2] else "list") + (" " + regs if regs else "")
        lines.append(f"{table} {entry} {slot} {kind}")
    lines.append("")
    open(out_path, "w").write("\n".join(lines))


if __name__ == "__main__":
    main(*sys.argv[1:4])
