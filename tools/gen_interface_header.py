#!/usr/bin/env python3
"""Writes the headers a platform program includes to call the library through its main interface.

usage: gen_interface_header.py <slot_names.txt> <aux-info file> <public header dir> <out dir>
                               [<main_slots.txt> [<call_aliases.txt>]]

The slot table gives every slot that leads to a function; the prototypes come from the compiler
(gcc's -aux-info over a C unit that includes every public header), so the member types are the
public declarations themselves. Writes <out>/tessrel/interface.h (the interface structure, one
member per slot in slot order; it includes every public header and the generated
tessrel/ssl_ctrl.h), <out>/tessrel/interface_calls.h (a macro per function that calls
it by its own name through the interface pointer), <out>/interface_members.inc (slot, member
and whether the function has a public declaration, for the layout test) and
<out>/interface_untyped.txt (the slots whose function has no declaration to type it from).
With the vector table's list, a slot whose listed name has no declaration but whose standard stub
leads to a declared function of another name (the function of that role) takes that type, and
that function is called by its own name through it.

A function offered through adapter slots (a by-pointer form, an argument-record pair) or whose
slot carries times as 32-bit counts is called by its own name and with its own signature through
an inline function of interface_calls.h over those slots. A public function that reaches no slot
in any of these ways is declared there again as unavailable, so that a program using it fails to
compile with the reason instead of failing to link.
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

PROTO = re.compile(r"^/\* (?P<file>[^:]+):\d+:(?P<kind>[NO][CF]) \*/ extern (?P<decl>.*);$")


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


def read_declarations(path):
    """Each function declaration gcc printed: its file, whether it is a definition, its name
    (None for "T NAME" with T a function type) and its text."""
    with open(path) as f:
        for line in f:
            m = PROTO.match(line.rstrip("\n"))
            if not m:
                continue
            decl = m.group("decl")
            # The declarator's name is the first word before " (" that does not open a nested
            # declarator ("void (*f (int))(void)" declares f).
            names = re.findall(r"(\w+) \((?!\*)", decl)
            yield (m.group("file"), m.group("kind")[1] == "F", names[0] if names else None,
                   decl)


def read_prototypes(path, public_dir):
    """Maps each public function's name to its declaration text as gcc prints it."""
    public_dir = os.path.realpath(public_dir)
    protos, typedef_only = {}, set()
    for where, _, name, decl in read_declarations(path):
        if not os.path.realpath(where).startswith(public_dir + os.sep) and "/tessrel/" not in where:
            continue
        if name:
            protos.setdefault(name, decl)
        else:
            # "T NAME" with T a function type: the interface needs the parameters spelt out.
            typedef_only.add(decl.split()[-1])
    missing = sorted(typedef_only - set(protos))
    if missing:
        raise SystemExit(f"declared only through a function type, give them a prototype: {missing}")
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


def split(decl, name):
    """The parts of "HEAD NAME (P1, P2, ...)TAIL": head, the parameter types, tail."""
    decl = plain(decl, name)
    at = decl.index(name + " (") + len(name) + 2
    end = closing(decl, at)
    inner = decl[at:end].strip()
    params, depth, start = [], 0, 0
    for i, c in enumerate(inner):
        depth += {"(": 1, ")": -1}.get(c, 0)
        if c == "," and depth == 0:
            params.append(inner[start:i].strip())
            start = i + 1
    params.append(inner[start:].strip())
    if params == ["void"]:
        params = []
    return decl[:at - len(name) - 2], params, decl[end + 1:]


def declaration(head, name, params):
    return f"{head}{name} ({', '.join(params) if params else 'void'})"


def named(ptype, pname):
    """A parameter type with a name put into its declarator."""
    if "(*" in ptype:
        at = ptype.index("(*") + 2
        return ptype[:at] + pname + ptype[at:]
    ptype = ptype.rstrip()
    return f"{ptype}{pname}" if ptype.endswith("*") else f"{ptype} {pname}"


# The argument-record pairs: the function, its call slot, its record-making slot, and the
# positions of its parameters that travel in the record (all others lead at the call slot).
PAIRS = {
    "RSA_X931_derive_ex": ("RSA_X931_derive_ex_with_args", "RSA_X931_derive_ex_args_new",
                           range(6, 13)),
    "TSRL_HTTP_get": ("TSRL_HTTP_get_with_args", "TSRL_HTTP_get_args_new", range(6, 13)),
    "TSRL_HTTP_transfer": ("TSRL_HTTP_transfer_with_args", "TSRL_HTTP_transfer_args_new",
                           range(10, 20)),
    "PKCS12_create_ex2": ("PKCS12_create_ex2_with_args", "PKCS12_create_ex2_args_new",
                          range(7, 14)),
    # The salt length, the fourth parameter, travels first in the record.
    "EVP_PBE_scrypt_ex": ("EVP_PBE_scrypt_ex_with_args", "EVP_PBE_scrypt_ex_args_new",
                          (3, 8, 9, 10, 11)),
}
# The record of the scrypt hash without a library context, which no call slot takes: the first
# three words of the full record.
SCRYPT_RECORD = ("EVP_PBE_scrypt_args_new", "EVP_PBE_scrypt_ex", (3, 8, 9))
PARAM_CONSTRUCTOR = "TSRL_PARAM_construct_"
BY_POINTER = "_by_ptr"
HPKE_SUITE = "TSRL_HPKE_SUITE"
# Why a public function without a slot does not compile in a platform program.
NO_SLOT = '"has no slot in the library\'s interface"'
# The time slots whose time travels by address, and whether the call returns a time there
# instead of reading one.
TIME_BY_ADDRESS = {"X509_cmp_time": False, "X509_time_adj": False, "X509_time_adj_ex": False,
                   "TESSREL_gmtime": False, "TSRL_PARAM_get_time_t": True}
# The time slots whose time travels by value, and what the call gives for a time the count cannot
# carry: its own failure value, or None for a call without one, which then changes nothing.
TIME_BY_VALUE = {
    "ASN1_TIME_set": "NULL", "ASN1_TIME_adj": "NULL", "ASN1_UTCTIME_set": "NULL",
    "ASN1_UTCTIME_adj": "NULL", "ASN1_GENERALIZEDTIME_set": "NULL",
    "ASN1_GENERALIZEDTIME_adj": "NULL", "ASN1_TIME_cmp_time_t": "-2",
    "ASN1_UTCTIME_cmp_time_t": "-2", "BIO_socket_wait": "-1", "BIO_wait": "-1",
    "TSRL_PARAM_BLD_push_time_t": "0", "TSRL_PARAM_set_time_t": "0",
    "SSL_SESSION_set_time_ex": "0", "X509_STORE_CTX_set_time": None,
    "X509_VERIFY_PARAM_set_time": None, "SSL_CTX_flush_sessions_ex": None,
}
# The one refusal of every time conversion, emitted once before the wrappers.
TIME_REFUSAL = [
    "/* A time the platform's signed 32-bit count cannot carry: the call queues this reason and",
    " * fails before its slot, changing nothing. */",
    "static inline int tessrel_time_fits(time_t t) { return (time_t)(TessrelTime32)t == t; }",
    "static inline void tessrel_time_refused(struct TessrelIFace *Self, const char *fn) {",
    "  (Self->ERR_new)(Self);",
    "  (Self->ERR_set_debug)(Self, __FILE__, __LINE__, fn);",
    "  (Self->ERR_set_error)(Self, ERR_LIB_ASN1, ASN1_R_ILLEGAL_TIME_VALUE, NULL);",
    "}",
]


def adapter_declarations(slots, protos):
    """Declarations for the adapter slots, which have none of their own: a by-pointer
    constructor takes the record to fill first, a pair's slots take its two shares."""
    decls = {}
    for fn in slots.values():
        base = fn[:-len(BY_POINTER)] if fn.endswith(BY_POINTER) else None
        if base and base.startswith(PARAM_CONSTRUCTOR) and base in protos and fn not in protos:
            _, params, _ = split(protos[base], base)
            params = [p.replace("time_t *", "TessrelTime32 *") for p in params]
            decls[fn] = declaration("void ", fn, ["TSRL_PARAM *"] + params)
    for fn, (call, record, carried) in PAIRS.items():
        head, params, _ = split(protos[fn], fn)
        decls[record] = declaration("void *", record, [params[i] for i in carried])
        decls[call] = declaration(head, call, [p for i, p in enumerate(params) if i not in carried]
                                  + ["void *"])
    record, fn, carried = SCRYPT_RECORD
    decls[record] = declaration("void *", record, [split(protos[fn], fn)[1][i] for i in carried])
    return decls


def returns_value(head):
    return head.strip() != "void"


def wrapper(fn, head, params, body):
    """An inline function that calls fn through the interface Self, and its call macro."""
    args = [named(p, f"a{i}") for i, p in enumerate(params)]
    own = ", ".join(["struct TessrelIFace *Self"] + args)
    lines = [f"static inline {head}tessrel_call_{fn}({own}) {{"]
    lines += [f"  {line}" for line in body]
    lines.append("}")
    if params:
        lines.append(f"#define {fn}(...) tessrel_call_{fn}(TESSREL_INTERFACE_POINTER, __VA_ARGS__)")
    else:
        lines.append(f"#define {fn}() tessrel_call_{fn}(TESSREL_INTERFACE_POINTER)")
    return lines


def pair_wrapper(fn, protos):
    call, record, carried = PAIRS[fn]
    head, params, _ = split(protos[fn], fn)
    lead = ", ".join(f"a{i}" for i in range(len(params)) if i not in carried)
    rec = ", ".join(f"a{i}" for i in carried)
    ret = "return " if returns_value(head) else ""
    return wrapper(fn, head, params,
                   [f"{ret}(Self->{call})(Self, {lead}, (Self->{record})(Self, {rec}));"])


def constructor_wrapper(fn, protos):
    head, params, _ = split(protos[fn], fn)
    slot = fn + BY_POINTER
    args = "".join(f", a{i}" for i in range(len(params)))
    body = ["TSRL_PARAM p;"]
    if fn == PARAM_CONSTRUCTOR + "time_t":
        # The slot's time is a 32-bit count; a wider time_t is a signed integer of its own size.
        body += ["if (sizeof(time_t) == sizeof(TessrelTime32))",
                 f"  (Self->{slot})(Self, &p, a0, (TessrelTime32 *)a1);",
                 "else",
                 f"  (Self->{PARAM_CONSTRUCTOR}int64{BY_POINTER})(Self, &p, a0, (int64_t *)a1);"]
    else:
        body.append(f"(Self->{slot})(Self, &p{args});")
    body.append("return p;")
    return wrapper(fn, head, params, body)


def suite_wrapper(fn, protos):
    head, params, _ = split(protos[fn], fn)
    args = ", ".join(f"&a{i}" if p == HPKE_SUITE else f"a{i}" for i, p in enumerate(params))
    return wrapper(fn, head, params, [f"return (Self->{fn}{BY_POINTER})(Self, {args});"])


def time_wrapper(fn, protos):
    """Times by address cross as 32-bit counts: one read is narrowed on the way in (a time
    outside the count's range fails the call with the reason queued), one returned is widened."""
    head, params, _ = split(protos[fn], fn)
    returned = TIME_BY_ADDRESS[fn]
    body, args = [], []
    for i, p in enumerate(params):
        if p.replace("const ", "") != "time_t *":
            args.append(f"a{i}")
            continue
        body.append(f"TessrelTime32 t{i} = 0;")
        if not returned:
            body += [f"if (a{i} != NULL) {{",
                     f"  if (!tessrel_time_fits(*a{i})) {{",
                     f'    tessrel_time_refused(Self, "{fn}");',
                     "    return 0;",
                     "  }",
                     f"  t{i} = (TessrelTime32)*a{i};",
                     "}"]
        args.append(f"a{i} != NULL ? &t{i} : NULL")
    call = f"(Self->{fn})(Self, {', '.join(args)})"
    if returned:
        times = [i for i, p in enumerate(params) if p.replace("const ", "") == "time_t *"]
        body.append(f"{head.strip()} r = {call};")
        body += [f"if (r && a{i} != NULL) *a{i} = t{i};" for i in times]
        body.append("return r;")
    else:
        body.append(f"return {call};")
    return wrapper(fn, head, params, body)


def time_value_wrapper(fn, protos):
    """Times by value cross as 32-bit counts: a time outside the count's range fails the call
    with the reason queued, before the slot."""
    head, params, _ = split(protos[fn], fn)
    times = [i for i, p in enumerate(params) if p == "time_t"]
    fails = TIME_BY_VALUE[fn]
    body = [f"if ({' || '.join(f'!tessrel_time_fits(a{i})' for i in times)}) {{",
            f'  tessrel_time_refused(Self, "{fn}");',
            f"  return{'' if fails is None else ' ' + fails};",
            "}"]
    args = ", ".join(f"(TessrelTime32)a{i}" if i in times else f"a{i}"
                     for i in range(len(params)))
    ret = "return " if returns_value(head) else ""
    body.append(f"{ret}(Self->{fn})(Self, {args});")
    return wrapper(fn, head, params, body)


def read_aliases(path):
    """The names called through the slot of another function, and the calls of the usual form."""
    aliases, macros = {}, []
    with open(path) as f:
        for line in f:
            parts = line.split("#", 1)[0].split()
            if not parts:
                continue
            if len(parts) != 2:
                raise SystemExit(f"{path}: bad line {parts}")
            if "(" in parts[0]:
                macros.append((parts[0][:parts[0].index("(")], parts[0], parts[1]))
            else:
                aliases[parts[0]] = parts[1]
    return aliases, macros


def takes_arguments(decl, name):
    at = decl.index(name + " (")
    return not decl[at + len(name) + 2:].startswith("void)")


def main():
    slot_file, aux_file, public_dir, out_dir = sys.argv[1:5]
    targets, time32 = read_targets(sys.argv[5]) if len(sys.argv) > 5 else ({}, set())
    aliases, usual = read_aliases(sys.argv[6]) if len(sys.argv) > 6 else ({}, [])
    slots = read_slots(slot_file)
    protos = read_prototypes(aux_file, public_dir)
    adapters = adapter_declarations(slots, protos)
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
        elif fn in adapters:
            # Typed, but no public function: called only by the wrappers below.
            members.append((n, member_name, fn, adapters[fn], False))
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
        " * is reached as (iface->Name)(iface, ...), the parentheses keeping the macro out. A",
        " * function whose slot takes its arguments in another form is an inline function over that",
        " * slot, with the function's own parameters; a public function without a slot is declared",
        " * unavailable. Generated by tools/gen_interface_header.py; do not edit. */",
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

    def call_macro(fn, member_name, decl):
        # A member of another name may be a call macro itself: the parentheses keep it out.
        slot = f"TESSREL_INTERFACE_POINTER->{member_name}"
        if member_name != fn:
            slot = f"({slot})"
        calls.append(f"#undef {fn}")
        if takes_arguments(decl, fn):
            calls.append(f"#define {fn}(...) \\\n"
                         f"  ({slot}(TESSREL_INTERFACE_POINTER, __VA_ARGS__))")
        else:
            calls.append(f"#define {fn}() ({slot}(TESSREL_INTERFACE_POINTER))")

    # A time slot takes a 32-bit count where the function takes a time_t, by address or by
    # value: its function is called through a wrapper that converts.
    by_address, by_value = set(), set()
    for n, name, fn, decl, declared in members:
        if not declared or n not in time32:
            continue
        if re.search(r"\btime_t \*", protos.get(fn, "")):
            if fn not in TIME_BY_ADDRESS:
                raise SystemExit(f"{fn}: a time by address that no wrapper converts")
            by_address.add(fn)
        elif "time_t" in split(protos[fn], fn)[1]:
            if fn not in TIME_BY_VALUE:
                raise SystemExit(f"{fn}: a time by value that no wrapper converts")
            by_value.add(fn)
    if time32 and by_value != set(TIME_BY_VALUE):
        raise SystemExit(f"no time slot by value: {sorted(set(TIME_BY_VALUE) - by_value)}")
    # The functions by their own slots, then those whose slot bears another name.
    done = by_address | by_value
    slot_of = {}
    for own in (True, False):
        for n, name, fn, decl, declared in members:
            if not declared or fn in done or (name == fn) != own:
                continue
            done.add(fn)
            slot_of[fn] = name
            call_macro(fn, name, decl)
    calls += ["", "/* Functions called through the slot of the same function of another name. */"]
    for fn, other in sorted(aliases.items()):
        if fn not in protos or other not in slot_of or fn in done:
            raise SystemExit(f"{fn}: no declaration, no slot of {other}, or a slot of its own")
        if split(protos[fn], fn) != split(protos[other], other):
            raise SystemExit(f"{fn} and {other} differ in their parameters or result")
        done.add(fn)
        call_macro(fn, slot_of[other], protos[fn])
    calls += ["", "/* Calls of the usual form of the API: macros over another function. */"]
    for fn, head, body in usual:
        if fn in done or body[:body.index("(")] not in done:
            raise SystemExit(f"{fn}: a slot of its own, or its call has none")
        done.add(fn)
        calls += [f"#undef {fn}", f"#define {head} {body}"]

    # The functions offered through adapters and time conversions, each as an inline function
    # that calls the slots with the function's own parameters.
    wrappers = []
    for fn in sorted(PAIRS):
        if fn not in done:
            wrappers += pair_wrapper(fn, protos)
            done.add(fn)
    for fn in sorted(protos):
        if fn in done:
            continue
        if fn.startswith(PARAM_CONSTRUCTOR) and fn + BY_POINTER in adapters:
            wrappers += constructor_wrapper(fn, protos)
        elif fn + BY_POINTER in slot_of and HPKE_SUITE in split(protos[fn], fn)[1]:
            wrappers += suite_wrapper(fn, protos)
        else:
            continue
        done.add(fn)
    wrappers += TIME_REFUSAL
    for fn in sorted(by_address):
        wrappers += time_wrapper(fn, protos)
    for fn in sorted(by_value):
        wrappers += time_value_wrapper(fn, protos)
    calls += ["", "/* Calls through adapter slots and 32-bit time slots. */"] + wrappers

    # Every other public function has no slot: a use of it does not compile.
    calls += [
        "",
        "/* Functions of the public headers that the interface does not offer. */",
        "#if defined(__has_attribute)",
        "#if __has_attribute(unavailable)",
        f"#define TESSREL_NO_SLOT __attribute__((unavailable({NO_SLOT})))",
        "#endif",
        "#endif",
        "#ifndef TESSREL_NO_SLOT /* a compiler without the attribute at least warns */",
        f"#define TESSREL_NO_SLOT __attribute__((deprecated({NO_SLOT})))",
        "#endif",
        "#ifdef __cplusplus",
        'extern "C" {',
        "#endif",
    ]
    withheld = sorted(fn for fn in protos if fn not in done)
    calls += [f"TESSREL_NO_SLOT extern {plain(protos[fn], fn)};" for fn in withheld]
    calls += ["#ifdef __cplusplus", "}", "#endif"]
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
