#!/usr/bin/env python3
"""Writes the configuration-command table from ssl/conf_commands.txt (the format is described at
the head of the file).

Output: <out>/ssl/conf_commands.inc with TSRL_SSL_CONF_SWITCHES (the {value, type} rows of the
switches, in row order) and TSRL_SSL_CONF_CMDS (the {handler, file name, command-line name,
flags, value type} rows, switches first). Switches must come before value rows, and no name may
repeat within its form.
Usage: gen_conf_commands.py <out dir> <commands file>
"""
import os
import sys

FLAGS = {"client": "kConfFlagClient", "server": "kConfFlagServer",
         "certificate": "kConfFlagCertificate"}
TARGETS = {"option": "kSwitchOption", "cert": "kSwitchCertFlags", "verify": "kSwitchVerifyMode"}
VALUE_TYPES = {"string": "SSL_CONF_TYPE_STRING", "file": "SSL_CONF_TYPE_FILE",
               "dir": "SSL_CONF_TYPE_DIR", "store": "SSL_CONF_TYPE_STORE"}


def fail(path, lineno, msg):
    sys.exit(f"{path}:{lineno}: {msg}")


def flags_of(path, lineno, text):
    if text == "-":
        return "0"
    out = []
    for f in text.split(","):
        if f not in FLAGS:
            fail(path, lineno, f"unknown flag {f!r}")
        out.append(FLAGS[f])
    return " | ".join(out)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    out, path = sys.argv[1], sys.argv[2]
    switches, cmds = [], []
    file_names, cmd_names = set(), set()
    with open(path) as f:
        for lineno, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            parts = line.split()
            if parts[0] == "switch":
                if cmds and len(cmds) != len(switches):
                    fail(path, lineno, "switches come first")
                if len(parts) not in (5, 6) or (len(parts) == 6 and parts[5] != "inverted"):
                    fail(path, lineno, "expected: switch name flags target value [inverted]")
                name, flags, target, value = parts[1:5]
                if target not in TARGETS:
                    fail(path, lineno, f"unknown target {target!r}")
                if name in cmd_names:
                    fail(path, lineno, f"repeated name {name}")
                cmd_names.add(name)
                kind = TARGETS[target] + (" | kSwitchInverted" if len(parts) == 6 else "")
                switches.append(f"{{0x{int(value, 16):x}ULL, {kind}}}")
                cmds.append(f"{{nullptr, nullptr, \"{name}\", {flags_of(path, lineno, flags)}, "
                            "SSL_CONF_TYPE_NONE}")
            elif parts[0] == "value":
                if len(parts) != 6:
                    fail(path, lineno, "expected: value file cmdline flags type handler")
                fname, cname, flags, vtype, handler = parts[1:6]
                if vtype not in VALUE_TYPES:
                    fail(path, lineno, f"unknown value type {vtype!r}")
                if fname.lower() in file_names or (cname != "-" and cname in cmd_names):
                    fail(path, lineno, f"repeated name {fname} / {cname}")
                file_names.add(fname.lower())
                cstr = "nullptr" if cname == "-" else f"\"{cname}\""
                if cname != "-":
                    cmd_names.add(cname)
                cmds.append(f"{{cmd_{handler}, \"{fname}\", {cstr}, "
                            f"{flags_of(path, lineno, flags)}, {VALUE_TYPES[vtype]}}}")
            else:
                fail(path, lineno, f"unknown row kind {parts[0]!r}")
    os.makedirs(os.path.join(out, "ssl"), exist_ok=True)
    with open(os.path.join(out, "ssl", "conf_commands.inc"), "w") as f:
        f.write("// Generated from ssl/conf_commands.txt by tools/gen_conf_commands.py.\n")
        f.write("#define TSRL_SSL_CONF_SWITCHES")
        f.write(",".join(f" \\\n  {s}" for s in switches))
        f.write("\n#define TSRL_SSL_CONF_CMDS")
        f.write(",".join(f" \\\n  {c}" for c in cmds))
        f.write("\n")


if __name__ == "__main__":
    main()
