#!/usr/bin/env python3
"""Writes the two 68k function tables with their trap records from the entry list
(interface/m68k_entries.txt) and the main interface's slot list (interface/main_slots.txt).

Usage: gen_m68k_tables.py <entries> <main slots> <tables out> <probes out> <shard out>...

A slot entry whose slot the main interface does not fill yet (its function is not built) keeps its
own record, with the removed-entry routine; it becomes a trampoline as soon as the slot list fills
the slot. The second output is a vector table of probes for tests: one per filled slot, of the
slot's own type. The trampolines themselves are instantiated in the shard sources, spread evenly,
so that compiling them runs in parallel; the tables' source only declares them.
"""
import sys

TRAMPOLINE_KINDS = {"rule", "rule64", "list", "list64"}
STUB = {"slot": "::tsrl::iface::Slot<&{}>::call", "adapter": "::tsrl::iface::Slot<&{}>::call",
        "self": "::tsrl::iface::SelfSlot<&{}>::call"}
ENTRIES = {1: 5461, 2: 1325}
REGS = {f"d{i}": i for i in range(8)} | {f"a{i}": 8 + i for i in range(8)}


def read_slots(path):
    out = {}
    for line in open(path):
        parts = line.split("#", 1)[0].split()
        if not parts:
            continue
        first, _, last = parts[0].partition("-")
        for n in range(int(first), int(last or first) + 1):
            out[n] = (parts[1], parts[2] if len(parts) > 2 else None)
    return out


def read_entries(path):
    out = {1: {}, 2: {}}
    for lineno, line in enumerate(open(path), 1):
        parts = line.split("#", 1)[0].split()
        if not parts:
            continue
        table, entry, slot, kind = int(parts[0]), int(parts[1]), parts[2], parts[3]
        if entry in out[table] or not 0 <= entry < ENTRIES[table]:
            sys.exit(f"{path}:{lineno}: entry {table}/{entry} repeated or out of range")
        out[table][entry] = (None if slot == "-" else int(slot), kind, " ".join(parts[4:]))
    for table, count in ENTRIES.items():
        if len(out[table]) != count:
            sys.exit(f"{path}: table {table} has {len(out[table])} entries, not {count}")
    return out


def codes(regs, where):
    """Each item's code: form << 8 | first register << 4 | second register."""
    out = []
    for item in regs.split(" ") if regs else []:
        if item == "double":
            out[-1] = out[-1] & 0xFF | 4 << 8
            continue
        if ":" in item:
            hi, lo = item.split(":")
            out.append(3 << 8 | REGS[hi] << 4 | REGS[lo])
        elif item.endswith((".b", ".w")):
            out.append((1 if item.endswith(".b") else 2) << 8 | REGS[item[:2]] << 4)
        elif item in REGS:
            out.append(REGS[item] << 4)
        else:
            sys.exit(f"{where}: unknown register item {item}")
    return [f"0x{c:03X}" for c in out]


def routine(slot, kind, regs, slots):
    filled = slots.get(slot, ("empty", None))
    if filled[0] not in STUB:
        return "&removed_entry"
    stub = "decltype(&" + STUB[filled[0]].format(filled[1]) + ")"
    high = "true" if kind.endswith("64") else "false"
    if kind.startswith("rule"):
        return f"&::tsrl::m68k::RuleTrampoline<{slot}, {stub}, {high}>::entry"
    args = "".join(", " + c for c in codes(regs, f"slot {slot}"))
    return f"&::tsrl::m68k::Trampoline<{slot}, {stub}, {high}{args}>::entry"


FIXED = {"open": "&open_entry", "close": "&close_entry", "ui_default": "&ui_default_entry",
         "ui_builtin": "&ui_builtin_entry"}


def table(name, rows, slots, reverse):
    words, records = [], []
    removed_index = None
    order = sorted(rows)
    for entry in order:
        slot, kind, regs = rows[entry]
        if kind == "none":
            words.append(None)
        elif kind == "removed":
            words.append("removed")
        else:
            if kind in FIXED:
                fn = FIXED[kind]
            elif kind == "zero":
                fn = "&expunge_entry" if entry == 2 else "&reserved_entry"
            elif kind in TRAMPOLINE_KINDS:
                fn = routine(slot, kind, regs, slots)
            else:
                sys.exit(f"entry {entry}: unknown kind {kind}")
            words.append(len(records))
            records.append((entry, slot, fn))
    if "removed" in words:
        removed_index = len(records)
        records.append((None, None, "&removed_entry"))
    if reverse:
        n = len(records)
        records.reverse()
        words = [w if not isinstance(w, int) else n - 1 - w for w in words]
    lines = [f"TSRL_RELRO const {name.capitalize()} {name} = {{", "    {"]
    for entry, w in zip(order, words):
        if w is None:
            lines.append(f"        /* {entry} */ nullptr,")
        else:
            index = removed_index if w == "removed" else w
            lines.append(f"        /* {entry} */ &{name}.records[{index}],")
    lines += ["        reinterpret_cast<const void*>(~uintptr_t{0}),", "    },", "    {"]
    for entry, slot, fn in records:
        tag = "removed entries" if entry is None else f"entry {entry}" + (
            f", slot {slot}" if slot is not None else "")
        lines.append(f"        /* {tag} */ TSRL_M68K_RECORD({fn}),")
    lines += ["    },", "};", ""]
    return lines


def probes(slots):
    lines = []
    for n in range(6791):
        kind, fn = slots.get(n, ("empty", None))
        if kind in STUB:
            stub = "decltype(&" + STUB[kind].format(fn) + ")"
            lines.append(f"/* {n} */ TSRL_M68K_PROBE({n}, {stub}),")
        else:
            lines.append(f"/* {n} */ nullptr,")
    lines.append("HOST_VECTOR_END,")
    return lines


HEADER = "// Generated from interface/m68k_entries.txt and interface/main_slots.txt; do not edit."


def main(entries_path, slots_path, out, probes_out, *shards):
    rows, slots = read_entries(entries_path), read_slots(slots_path)
    tables = table("table1", rows[1], slots, reverse=False)
    tables += table("table2", rows[2], slots, reverse=True)
    kinds = []
    for line in tables:
        if "TSRL_M68K_RECORD(&::tsrl::m68k::" in line:
            kinds.append(line.split("TSRL_M68K_RECORD(&", 1)[1].rsplit("::entry)", 1)[0])
    lines = [HEADER] + [f"extern template struct {k};" for k in kinds] + tables
    open(out, "w").write("\n".join(lines) + "\n")
    open(probes_out, "w").write("\n".join(probes(slots)) + "\n")
    for i, path in enumerate(shards):
        body = [HEADER, '#include "internal/m68k_entry.h"', "", '#include "interface/slot_functions.h"', ""]
        body += [f"template struct {k};" for k in kinds[i::len(shards)]]
        open(path, "w").write("\n".join(body) + "\n")


if __name__ == "__main__":
    main(*sys.argv[1:])
