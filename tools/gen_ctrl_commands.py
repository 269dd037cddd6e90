#!/usr/bin/env python3
"""Writes the control-command numbers and the per-level command lists from
ssl/ctrl_commands.txt, and the call macros over them from ssl/ctrl_wrappers.txt (the formats
are described at the head of each file).

Outputs:
  <out>/tessrel/ssl_ctrl.h       the public SSL_CTRL_ macros, in number order, then the call
                                 macros (SSL_CTX_set_min_proto_version and kin);
  <out>/ssl/ctrl_commands.inc    for each level a macro TSRL_SSL_CTRL_<LEVEL> listing the numbers
                                 it answers, ascending, and TSRL_SSL_CTRL_NAMES with the
                                 {number, "name"} rows.
Numbers must ascend, names must be unique, and a level may answer a number only once; a call
macro names a known command that a level its function reaches answers.
Usage: gen_ctrl_commands.py <out dir> <commands file> [<wrappers file>]
"""
import os
import re
import sys

LEVELS = ("conn", "ctx", "ctxnull", "s3", "s3ctx", "cb", "cbctx")


def fail(path, lineno, msg):
    sys.exit(f"{path}:{lineno}: {msg}")


def data_lines(path):
    """The numbered lines of a data file split into words, comments and blank lines left out."""
    with open(path) as f:
        for lineno, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if line:
                yield lineno, line.split()


def parse(path):
    rows = []
    names = set()
    levels = {lv: [] for lv in LEVELS}
    last = -1
    for lineno, parts in data_lines(path):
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


# The levels each control function reaches, and whether it takes larg and parg (else a callback).
FUNCTIONS = {
    "SSL_ctrl": (("conn", "s3"), True),
    "SSL_CTX_ctrl": (("ctx", "ctxnull", "s3ctx"), True),
    "SSL_callback_ctrl": (("cb",), False),
    "SSL_CTX_callback_ctrl": (("cbctx",), False),
}
IDENT = re.compile(r"[A-Za-z_][A-Za-z0-9_]*\Z")


def parse_wrappers(path, rows, levels):
    numbers = {name: num for num, name in rows}
    out, names = [], set()
    for lineno, parts in data_lines(path):
        if len(parts) < 4 or parts[2] not in FUNCTIONS:
            fail(path, lineno, "expected: macro parameters function command [larg parg]")
        macro, params, fn, command = parts[0], parts[1].split(","), parts[2], parts[3]
        reach, plain = FUNCTIONS[fn]
        if len(parts) != (6 if plain else 5):
            fail(path, lineno, f"{fn} takes {'larg and parg' if plain else 'a callback'}")
        if not IDENT.match(macro) or macro in names:
            fail(path, lineno, f"bad or repeated macro {macro}")
        names.add(macro)
        if not all(IDENT.match(p) for p in params) or len(set(params)) != len(params):
            fail(path, lineno, "bad parameter list")
        name = "SSL_CTRL_" + command
        if name not in numbers:
            fail(path, lineno, f"unknown command {name}")
        if not any(numbers[name] in levels[lv] for lv in reach):
            fail(path, lineno, f"{fn} reaches no level that answers {name}")
        args = parts[4:]
        for a in args:
            if a != "-" and not IDENT.match(a) and not re.fullmatch(r"-?[0-9]+", a):
                fail(path, lineno, f"bad argument {a}")
        used = {a for a in args if a in params}
        if used != set(params[1:]):
            fail(path, lineno, "every parameter but the object is passed once")

        def arg(a):
            return f"({a})" if a in params else a

        if plain:
            larg = "0" if args[0] == "-" else arg(args[0])
            parg = "NULL" if args[1] == "-" else f"(void *){arg(args[1])}"
            body = f"{fn}(({params[0]}), {name}, {larg}, {parg})"
        else:
            body = f"{fn}(({params[0]}), {name}, (void (*)(void)){arg(args[0])})"
        out.append(f"#define {macro}({', '.join(params)}) {body}")
    return out


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    out, path = sys.argv[1], sys.argv[2]
    rows, levels = parse(path)
    wrappers = parse_wrappers(sys.argv[3], rows, levels) if len(sys.argv) == 4 else []
    os.makedirs(os.path.join(out, "tessrel"), exist_ok=True)
    os.makedirs(os.path.join(out, "ssl"), exist_ok=True)
    width = max(len(n) for _, n in rows)
    with open(os.path.join(out, "tessrel", "ssl_ctrl.h"), "w") as f:
        f.write("/* Generated from ssl/ctrl_commands.txt by tools/gen_ctrl_commands.py. */\n")
        f.write("/* The control commands of connections and contexts and the callback controls. */\n")
        f.write("#ifndef TESSREL_SSL_CTRL_H\n#define TESSREL_SSL_CTRL_H\n\n")
        for num, name in rows:
            f.write(f"#define {name.ljust(width)} {num}\n")
        if wrappers:
            f.write("\n/* Calls over the commands; generated from ssl/ctrl_wrappers.txt. */\n")
            f.write("".join(w + "\n" for w in wrappers))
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
