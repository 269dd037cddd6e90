#!/usr/bin/env python3
"""Writes the control-command numbers and the per-level command lists from
ssl/ctrl_commands.txt (the format is described at the head of the file).

Outputs:
  <out>/tessrel/ssl_ctrl.h       the public SSL_CTRL_ macros, in number order;
  <out>/ssl/ctrl_commands.inc    for each level a macro TSRL_SSL_CTRL_<LEVEL> listing the numbers
                                 it answers, ascending, and TSRL_SSL_CTRL_NAMES with the
                                 {number, "name"} rows.
Numbers must ascend, names must be unique, and a level may answer a number only once.
Usage: gen_ctrl_commands.py <out dir> <commands file>
"""
import os
import sys

LEVELS = ("conn", "ctx", "ctxnull", "s3", "s3ctx", "cb", "cbctx")


def fail(path, lineno, msg):
    sys.exit(f"{path}:{lineno}: {msg}")


def parse(path):
    rows = []
    names = set()
    levels = {lv: [] for lv in LEVELS}
    last = -1
    with open(path) as f:
        for lineno, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            parts = line.split()
            if len(parts) != 3:
                fail(path, lineno, "expected: number name levels")
            num, name, where = int(parts[0]), parts[1], parts[2].split(",")
            if num < last:
                fail(path, lineno, "numbers must ascend")
            last = num
            if not name.startswith("SSL_CTRL_") or name in names:
                fail(path, lineno, f"bad or repeated name {name}")
            names.add(name)
            for lv in where:
                if lv not in levels:
                    fail(path, lineno, f"unknown level {lv!r}")
                if num in levels[lv]:
                    fail(path, lineno, f"level {lv} already answers {num}")
                levels[lv].append(num)
            rows.append((num, name))
    return rows, levels


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    out, path = sys.argv[1], sys.argv[2]
    rows, levels = parse(path)
    os.makedirs(os.path.join(out, "tessrel"), exist_ok=True)
    os.makedirs(os.path.join(out, "ssl"), exist_ok=True)
    width = max(len(n) for _, n in rows)
    with open(os.path.join(out, "tessrel", "ssl_ctrl.h"), "w") as f:
        f.write("/* Generated from ssl/ctrl_commands.txt by tools/gen_ctrl_commands.py. */\n")
        f.write("/* The control commands of connections and contexts and the callback controls. */\n")
        f.write("#ifndef TESSREL_SSL_CTRL_H\n#define TESSREL_SSL_CTRL_H\n\n")
        for num, name in rows:
            f.write(f"#define {name.ljust(width)} {num}\n")
        f.write("\n#endif\n")
    with open(os.path.join(out, "ssl", "ctrl_commands.inc"), "w") as f:
        f.write("// Generated from ssl/ctrl_commands.txt by tools/gen_ctrl_commands.py.\n")
        for lv in LEVELS:
            nums = ", ".join(str(n) for n in sorted(levels[lv]))
            f.write(f"#define TSRL_SSL_CTRL_{lv.upper()} {nums}\n")
        f.write("#define TSRL_SSL_CTRL_NAMES")
        f.write(",".join(f" \\\n  {{{num}, \"{name}\"}}" for num, name in rows))
        f.write("\n")


if __name__ == "__main__":
    main()
