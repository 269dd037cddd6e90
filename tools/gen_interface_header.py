#!/usr/bin/env python3
"""Writes the headers a platform program includes to call the library through its main interface.

usage: gen_interface_header.py <slot_names.txt> <aux-info file> <public header dir> <out dir>
                               [<main_slots.txt>]

The slot table gives every slot that leads to a function; the prototypes come from the compiler
(gcc's -aux-info over a C unit that includes every public header), so the member types are the
public declarations themselves. Writes <out>/tessrel/interface.h (the interface structure, one
member per slot in slot order; it includes every public header and the generated
tessrel/ssl_ctrl.h), <out>/tessrel/interface_calls.h (a macro per function that calls
it by its own name through the interface pointer), <out>/interface_members.inc (slot, member
and whether the function has a public declaration, for the layout test) and
<out>/interface_untyped.txt (the slots whose function has no declaration to type it from).
With the vector table's list, a slot whose listed name has no declaration but whose standard stub
leads to a declared function of another name (the function of that role) takes that type.
"""
import os
import re
import sys

# The frame's slots and those whose function has no public declaration: the type the slot's
# contract gives, as the declarator around "(*NAME)(struct TessrelIFace *Self ...".
FRAME_SLOTS = {
    0: ("Obtain", "uint32_t {}(void)"),
    1: ("Release", "uint32_t {}(void)"),
    2: ("Expunge", None),  # empty: no expunge entry
    3: ("Clone", None),  # empty: no clone entry
    4: ("select_data", "void {}(void)"),
}
SPECIAL = {
    "task_register": "uint32_t {}(const struct TessrelTagItem *)",
    "task_register_tags": "uint32_t {}(uint32_t, ...)",
    "task_release": "uint32_t {}(void)",
    "task_release_tags": "uint32_t {}(uint32_t, ...)",
    # Special stubs: the library's initialisation with fixed options, and the application-data
    # index of one object class.
    "SSL_load_error_strings": "int {}(void)",
    "SSL_library_init": "int {}(void)",
}
EX_NEW_INDEX = "int {}(long, void *, CRYPTO_EX_new *, CRYPTO_EX_dup *, CRYPTO_EX_free *)"
for _name in ("SSL_get_ex_new_index", "SSL_SESSION_get_ex_new_index", "SSL_CTX_get_ex_new_index",
              "UI_get_ex_new_index", "X509_get_ex_new_index", "X509_STORE_CTX_get_ex_new_index"):
    SPECIAL[_name] = EX_NEW_INDEX

PROTO = re.compile(r"^/\* (?P<file>[^:]+):\d+:[NO][CF] \*/ extern (?P<decl>.*);$")


def read_slots(path):
    slots = {}
    with open(path) as f:
        for line in f:
            line = line.split("#", 1)[0].split()
            if not line:
                continue
            if len(line) != 2:
                raise SystemExit(f"{path}: bad line {line}")
            n = int(line[0])
            if n in slots:
                raise SystemExit(f"{path}: slot {n} listed twice")
            slots[n] = line[1]
    return slots


# The adapters that carry times as the platform's signed 32-bit counts.
TIME32_ADAPTERS = "tsrl::iface::time32::"


def read_targets(path):
    """The vector table's list: the function each standard stub leads to, and the slots of the
    time adapters, by slot."""
    targets, time32 = {}, set()
    with open(path) as f:
        for line in f:
            parts = line.split("#", 1)[0].split()
            if len(parts) == 3 and "-" not in parts[0]:
                if parts[1] == "slot":
                    targets[int(parts[0])] = parts[2]
                elif parts[1] == "adapter" and parts[2].startswith(TIME32_ADAPTERS):
                    time32.add(int(parts[0]))
    return targets, time32


def read_prototypes(path, public_dir):
    """Maps each public function's name to its declaration text as gcc prints it."""
    public_dir = os.path.realpath(public_dir)
    protos = {}
    with open(path) as f:
        for line in f:
            m = PROTO.match(line.rstrip("\n"))
            if not m:
                continue
            where = os.path.realpath(m.group("file"))
            if not where.startswith(public_dir + os.sep) and "/tessrel/" not in m.group("file"):
                continue
            decl = m.group("decl")
            # The declarator's name is the first word before " (" that does not open a nested
            # declarator ("void (*f (int))(void)" declares f).
            names = [m for m in re.finditer(r"(\w+) \((?!\*)", decl)]
            if names:
                protos.setdefault(names[0].group(1), decl)
    return protos


def closing(text, start):
    """The index of the parenthesis that closes the one opened just before text[start]."""
    depth = 1
    for i in range(start, len(text)):
        depth += {"(": 1, ")": -1}.get(text[i], 0)
        if depth == 0:
            return i
    raise SystemExit(f"unbalanced declaration: {text}")


def plain(decl, name):
    """Types the compiler prints for its own declarations, spelt as a program writes them."""
    decl = re.sub(r"(__va_list_tag \*|__builtin_va_list|__gnuc_va_list)", "va_list ", decl)
    decl = re.sub(r"va_list\s+", "va_list ", decl).replace("va_list )", "va_list)")
    decl = decl.replace("va_list ,", "va_list,")
    # "T (*f (P))" returns a pointer to the function type T: the outer parentheses are redundant.
    at = decl.index(name + " (")
    if decl[:at].endswith("(*"):
        end = closing(decl, at + len(name) + 2)
        if decl[end + 1:] == ")":
            decl = decl[:at - 2] + "*" + decl[at:end + 1]
    return decl


def member(decl, name, member_name):
    """Turns "R NAME (P)" into "R (*MEMBER) (struct TessrelIFace *Self, P)"."""
    decl = plain(decl, name)
    at = decl.index(name + " (")
    head = decl[:at]
    rest = decl[at + len(name) + 2:]
    if rest.startswith("void)"):
        rest = rest[len("void"):]
        params = "struct TessrelIFace *Self"
    else:
        params = "struct TessrelIFace *Self, "
    return f"{head}(*{member_name}) ({params}{rest}"


def takes_arguments(decl, name):
    at = decl.index(name + " (")
    return not decl[at + len(name) + 2:].startswith("void)")


def main():
    slot_file, aux_file, public_dir, out_dir = sys.argv[1:5]
    targets, time32 = read_targets(sys.argv[5]) if len(sys.argv) > 5 else ({}, set())
    slots = read_slots(slot_file)
    protos = read_prototypes(aux_file, public_dir)
    count = max(slots) + 1
    headers = sorted(h for h in os.listdir(public_dir) if h.endswith(".h"))

    members = []  # (slot, member name, function name or None, declaration or None, declared)
    seen = set()
    for n in range(count):
        if n in FRAME_SLOTS:
            name, pattern = FRAME_SLOTS[n]
            decl = pattern.format(name + " ") if pattern else None
            members.append((n, name, None, decl, False))
            continue
        fn = slots.get(n)
        if fn is None:
            members.append((n, f"reserved_{n}", None, None, False))
            continue
        member_name = fn if fn not in seen else f"{fn}_{n}"
        seen.add(fn)
        if fn in protos and n in time32:
            members.append((n, member_name, fn, re.sub(r"\btime_t\b", "TessrelTime32", protos[fn]),
                            True))
        elif fn in protos:
            members.append((n, member_name, fn, protos[fn], True))
        elif fn in SPECIAL:
            members.append((n, member_name, fn, SPECIAL[fn].format(fn + " "), False))
        elif targets.get(n) in protos:
            target = targets[n]
            members.append((n, member_name, target, protos[target], True))
        else:
            members.append((n, member_name, fn, None, False))

    os.makedirs(os.path.join(out_dir, "tessrel"), exist_ok=True)
    lines = [
        "/* The library's main interface as a platform program sees it: one member per slot, in",
        " * slot order, each a pointer to a function that takes the interface first and then the",
        " * function's own parameters. Generated by tools/gen_interface_header.py from",
        " * interface/slot_names.txt and the public declarations; do not edit. */",
        "#ifndef TESSREL_INTERFACE_H",
        "#define TESSREL_INTERFACE_H",
        "",
        "#include <stdarg.h>",
        "#include <stdint.h>",
        "",
        '#include "tessrel/task.h"',
    ]
    lines += [f'#include "tessrel/{h}"' for h in headers]
    # The control numbers and their call macros, generated beside these headers.
    lines.append('#include "tessrel/ssl_ctrl.h"')
    lines += [
        "",
        "#ifdef __cplusplus",
        'extern "C" {',
        "#endif",
        "",
        "/* The interface's own header, as the host lays it out before the slots. */",
        "struct TessrelInterfaceData {",
        "  void *library;",
        "  uint32_t ref_count;",
        "  uint32_t version;",
        "  const char *name;",
        "  void *data; /* the opener's data: every call through this interface works on it */",
        "  const void *vectors;",
        "  uint32_t num_vectors;",
        "};",
        "",
        "/* Times cross the interface as the platform's count: signed 32-bit seconds since 1970. */",
        "typedef int32_t TessrelTime32;",
        "",
        "/* Slots without a function (empty or reserved), and those whose function has no public",
        " * declaration to type them from (listed in the build's interface_untyped.txt). */",
        "typedef void (*TessrelSlot)(void);",
        "",
        "struct TessrelIFace {",
        "  struct TessrelInterfaceData Data;",
    ]
    for n, name, fn, decl, declared in members:
        if decl is None:
            lines.append(f"  TessrelSlot {name}; /* {n} */")
        else:
            lines.append(f"  {member(decl, fn or name, name)}; /* {n} */")
    lines += [
        "};",
        "",
        f"#define TESSREL_INTERFACE_SLOTS {count}",
        "",
        "#ifdef __cplusplus",
        "}",
        "#endif",
        "",
        "#endif /* TESSREL_INTERFACE_H */",
        "",
    ]
    with open(os.path.join(out_dir, "tessrel", "interface.h"), "w") as f:
        f.write("\n".join(lines))

    calls = [
        "/* Calls by the functions' own names: each function of the main interface as a macro that",
        " * calls its slot through the interface pointer TESSREL_INTERFACE_POINTER, by default the",
        " * program's variable ITessrel. Only the functions of the public headers have one; a frame",
        " * entry is called through its member. With these macros in view a member of the same name",
        " * is reached as (iface->Name)(iface, ...), the parentheses keeping the macro out.",
        " * Generated by tools/gen_interface_header.py; do not edit. */",
        "#ifndef TESSREL_INTERFACE_CALLS_H",
        "#define TESSREL_INTERFACE_CALLS_H",
        "",
        '#include "tessrel/interface.h"',
        "",
        "#ifndef TESSREL_INTERFACE_POINTER",
        "#define TESSREL_INTERFACE_POINTER ITessrel",
        "#ifdef __cplusplus",
        'extern "C" {',
        "#endif",
        "extern struct TessrelIFace *ITessrel;",
        "#ifdef __cplusplus",
        "}",
        "#endif",
        "#endif",
        "",
    ]
    done = set()
    for n, name, fn, decl, declared in members:
        if not declared or fn in done or name != fn:
            continue
        done.add(fn)
        calls.append(f"#undef {fn}")
        if takes_arguments(decl, fn):
            calls.append(f"#define {fn}(...) \\\n  (TESSREL_INTERFACE_POINTER->{fn}"
                         f"(TESSREL_INTERFACE_POINTER, __VA_ARGS__))")
        else:
            calls.append(f"#define {fn}() (TESSREL_INTERFACE_POINTER->{fn}"
                         f"(TESSREL_INTERFACE_POINTER))")
    calls += ["", "#endif /* TESSREL_INTERFACE_CALLS_H */", ""]
    with open(os.path.join(out_dir, "tessrel", "interface_calls.h"), "w") as f:
        f.write("\n".join(calls))

    with open(os.path.join(out_dir, "interface_members.inc"), "w") as f:
        f.write("// Generated by tools/gen_interface_header.py: slot, member, typed from a public "
                "declaration.\n")
        for n, name, fn, decl, declared in members:
            f.write(f'TESSREL_MEMBER({n}, {name}, {"true" if declared else "false"})\n')

    untyped = [f"{n} {fn}" for n, name, fn, decl, declared in members if fn and decl is None]
    with open(os.path.join(out_dir, "interface_untyped.txt"), "w") as f:
        f.write("".join(u + "\n" for u in untyped))


if __name__ == "__main__":
    main()
