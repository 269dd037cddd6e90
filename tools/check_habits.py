#!/usr/bin/env python3
"""Checks the habits of the library code that a compiler does not.

In library code (src/, libcmt/, interface/, crypto/, providers/, ssl/ and include/internal/; not
test/, bench/, fuzz/ or host/) it fails on:
- goto: loops, state-machine switches and scoped clean-up instead;
- a manual unlock: a call of a lock's release function outside the lock guards (a class whose
  name ends in Lock or Guard), destructors and the API's own unlock functions;
- a local byte-order helper: a function or macro named like load_le32/put_be32, or code that
  assembles a word from shifted bytes or stores one byte by byte, outside
  include/internal/byte_order.h;
- std::vector, std::string (or a string stream), a new-expression (placement new included: no
  library code needs one) or try: the library's allocator and error returns instead;
- a NID typed as a number: a constant, enumerator or macro named as a NID (kNidX, kXNid, NID_X)
  given an integer literal; the names generated from the object table's data file instead
  (internal/object_ids.h). Names of control commands (kCtrl...) are command numbers, not NIDs;
- a NID typed as a number in a table row: a brace initialiser of a structure whose member is
  named as a NID (nid, md_nid, nid_sign, pkeyNid) that gives that member a number other than 0
  (0 ends a list or stands for none); the structures are learnt from the whole tree;
- a dotted object identifier in a string literal ("1.2.840.113549.1.1.1"): the generated
  TSRL_OID_ texts instead.

Usage:
  check_habits.py <source root>
      checks the tree.
  check_habits.py --self-test <fixture dir>
      checks the planted files of the fixture directory: every line marked with a comment
      "// planted: <rule>" (after the code, or alone on the line before it) must be found with
      that rule, and nothing else may be.
"""
import re
import sys
from pathlib import Path

LIBRARY_TREES = ("src", "libcmt", "interface", "crypto", "providers", "ssl", "include/internal")
SOURCE_SUFFIXES = (".cc", ".h", ".c", ".inc")

# The one home of the byte-order helpers.
BYTE_ORDER_HOME = "include/internal/byte_order.h"

# The release functions of the locks: the threads API, read-copy-update, the hash table and the
# library context, and the system's mutex.
UNLOCK_CALL = re.compile(r"\b(CRYPTO_THREAD_unlock|\w+_unlock|unlock_\w+|\w+_unreserve|"
                         r"exec_mutex_release)\s*\(")
# A function that may release: a guard's own release, a destructor, an unlock function.
RELEASER_NAME = re.compile(r"(^~|(^|_)(unlock|unreserve|release)(_|$))")
GUARD_CLASS = re.compile(r"(Lock|Guard)$")

KEYWORDS = {"if", "for", "while", "switch", "catch", "return", "sizeof", "do", "else", "case",
            "alignof", "decltype", "noexcept", "static_assert", "defined"}

BYTE_HELPER_NAME = re.compile(
    r"^(?:\w+_)?(?:load|store|get|put|read|write|pack|unpack|u8to\d*|u\d+to8)_?(?:u?\d+)?_?"
    r"(?:le|be|little|big)(?:_?u?\d+)?$|^(?:get|put)u(?:16|32|64)$|^(?:\w+_)?(?:le|be)(?:16|32|64)$",
    re.I)
SHIFT_AMOUNT = r"(?:8|16|24|32|40|48|56)\b"
# An octet of a buffer at a fixed place: p[3], p[i + 3], p[4 * i + 3].
OCTET = r"\[\s*(?:[\w\s*+]*\+\s*)?\d+\s*\]"
# An octet taken by place or through a moving pointer, then shifted into a word.
SHIFTED_BYTE = re.compile(r"(?:" + OCTET + r"|\*\s*\w+\s*\+\+)\s*[)}]*\s*<<\s*" + SHIFT_AMOUNT)
# An octet stored by place from a shifted word, narrowed to a byte.
BYTE_TYPE = r"(?:unsigned\s+char|uint8_t|u8)"
BYTE_STORE = re.compile(OCTET + r"\s*=\s*(?:static_cast<\s*" + BYTE_TYPE + r"\s*>|\(\s*" +
                        BYTE_TYPE + r"\s*\))[^;]*>>\s*" + SHIFT_AMOUNT)
# A word is assembled or stored from this many shifted octets (16-bit values are left alone).
WORD_OCTETS = 3

# A constant named as a NID and given a number; kNid alone (an index kind) names no object.
NID_NAME = re.compile(r"^(?:kNid[A-Z0-9_]\w*|k[A-Z]\w*Nid|NID_\w+)$")
NUMBER_ASSIGNED = re.compile(r"\b(\w+)\s*=\s*[-+]?(?:0[xX][0-9a-fA-F]+|\d+)[uUlL]*\s*[,;}]")
NUMBER_DEFINED = re.compile(r"^[ \t]*#[ \t]*define[ \t]+(\w+)[ \t]+\(?[-+]?(?:0[xX][0-9a-fA-F]+|\d+)"
                            r"[uUlL]*\)?[ \t]*$", re.M)
# A structure member that holds a NID.
NID_FIELD = re.compile(r"^(?:nid|\w+_nid|nid_\w+|\w*Nid)$")
STRUCT_OPEN = re.compile(r"\b(?:struct|class)\s+(?:\[\[\w+\]\]\s*)?(\w+)\s*(?:final\s*)?\{")
STRUCT_ALIAS = re.compile(r"\b(?:typedef\s+(?:struct\s+)?(\w+)\s+(\w+)\s*;|"
                          r"using\s+(\w+)\s*=\s*(?:struct\s+)?(\w+)\s*;)")
# An object or array of a named type given a brace initialiser.
TABLE_OPEN = re.compile(r"\b(\w+)\s+\w+\s*(?:\[[^\]]*\]\s*)*=\s*\{")
INTEGER = re.compile(r"^[-+]?(?:0[xX][0-9a-fA-F]+|\d+)[uUlL]*$")
DESIGNATED_NUMBER = re.compile(r"\.(\w+)\s*=\s*[-+]?(?:0[xX][0-9a-fA-F]+|\d+)[uUlL]*\s*[,}]")
# Three arcs or more, the first 0, 1 or 2 (so "HTTP/1.1" and a version "3.4.0" are not one).
DOTTED_OID = re.compile(r"(?<![\w.])[012](?:\.\d+){2,}(?![\w.])")

FUNC_HEADER = re.compile(r"([~\w:]+)\s*\([^;{}]*\)\s*(?:const\s*)?(?:noexcept\s*)?(?:override\s*)?"
                         r"(?::[^;{}]*)?$", re.S)
CLASS_HEADER = re.compile(r"\b(?:class|struct|union)\s+(?:\[\[\w+\]\]\s*)?(\w+)[^;{}]*$")
DEFINE = re.compile(r"^[ \t]*#[ \t]*define[ \t]+(\w+)\(", re.M)


def strip(text, literals=None):
    """Comments and the insides of string and character literals become blanks; lines stay.
    The insides of string literals, with their offsets, go to literals when it is a list."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == '"' or (c == "'" and not (i > 0 and text[i - 1].isalnum())):
            # A quote after a digit or letter is a digit separator or a prefix's end: only
            # quotes that open a literal are taken.
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + re.sub(r"[^\n]", " ", text[i + 1:j]) + c)
            if c == '"' and literals is not None:
                literals.append((i + 1, text[i + 1:j]))
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def blocks(code):
    """For every brace block, (open, close, kind, name): kind is function, class or block."""
    found = []
    stack = []
    last_stop = 0
    for i, c in enumerate(code):
        if c == "{":
            header = code[last_stop:i]
            kind, name = "block", ""
            m = CLASS_HEADER.search(header)
            f = FUNC_HEADER.search(header)
            if m and (not f or m.start() < f.start()) and "(" not in header[m.end(1):]:
                kind, name = "class", m.group(1)
            elif f and f.group(1).split("::")[-1] not in KEYWORDS:
                kind, name = "function", f.group(1).split("::")[-1]
            stack.append((i, kind, name))
            last_stop = i + 1
        elif c == "}":
            if stack:
                start, kind, name = stack.pop()
                found.append((start, i, kind, name))
            last_stop = i + 1
        elif c == ";":
            last_stop = i + 1
    return found


def enclosing(found, pos):
    """The innermost function and the innermost class around pos (names, or None)."""
    func = cls = None
    func_start = cls_start = -1
    for start, end, kind, name in found:
        if start < pos < end:
            if kind == "function" and start > func_start:
                func, func_start = name, start
            elif kind == "class" and start > cls_start:
                cls, cls_start = name, start
    return func, cls


def matching(code, open_pos):
    """The position of the brace that closes the one at open_pos (len(code) when none)."""
    depth = 0
    for i in range(open_pos, len(code)):
        if code[i] == "{":
            depth += 1
        elif code[i] == "}":
            depth -= 1
            if depth == 0:
                return i
    return len(code)


def split_top(body, sep):
    """body cut at sep where no bracket is open: (offset, piece) pairs."""
    pieces, depth, start = [], 0, 0
    for i, c in enumerate(body):
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif c == sep and depth == 0:
            pieces.append((start, body[start:i]))
            start = i + 1
    pieces.append((start, body[start:]))
    return pieces


def nid_structs(code):
    """{structure name: the places of its data members named as a NID} for one file's code."""
    found = {}
    for m in STRUCT_OPEN.finditer(code):
        close = matching(code, m.end() - 1)
        body = code[m.end():close]
        index, places = 0, []
        for _off, decl in split_top(body, ";"):
            # Nested blocks (a method's body) and access labels are not members.
            decl = re.sub(r"^\s*(?:public|private|protected)\s*:", "", decl.strip())
            if not decl or "(" in decl or decl.startswith(("static", "using", "typedef",
                                                            "friend", "enum", "struct",
                                                            "template", "#")):
                continue
            for _o, one in split_top(decl, ","):
                name = re.search(r"(\w+)\s*(?:\[[^\]]*\]\s*)*(?::\s*\d+\s*)?"
                                 r"(?:=[^,]*|\{[^}]*\})?\s*$", one)
                if name is None:
                    continue
                if NID_FIELD.match(name.group(1)):
                    places.append(index)
                index += 1
        if places:
            tail = re.match(r"\s*(\w+)\s*;", code[close + 1:])
            found[m.group(1)] = places
            if tail:
                found[tail.group(1)] = places
    return add_aliases(code, found)


def add_aliases(code, structs):
    """structs with the names code gives them by typedef or using."""
    for m in STRUCT_ALIAS.finditer(code):
        old, new = (m.group(1), m.group(2)) if m.group(1) else (m.group(4), m.group(3))
        if old in structs:
            structs[new] = structs[old]
    return structs


def nid_rows(code, structs, line_of):
    """The NIDs typed as numbers in the rows of tables of the structures in structs."""
    findings = []
    for m in TABLE_OPEN.finditer(code):
        places = structs.get(m.group(1))
        if places is None:
            continue
        open_pos = m.end() - 1
        close = matching(code, open_pos)
        inner = code[open_pos + 1:close]
        # An array's rows are its brace elements; an object's row is its own initialiser.
        if "[" in code[m.start():open_pos]:
            rows = [(open_pos + 1 + off + piece.index("{") + 1, piece.strip()[1:-1])
                    for off, piece in split_top(inner, ",")
                    if piece.strip().startswith("{") and piece.strip().endswith("}")]
        else:
            rows = [(open_pos + 1, inner)]
        for start, row in rows:
            fields = split_top(row, ",")
            for place in places:
                if place >= len(fields):
                    continue
                off, value = fields[place]
                v = value.strip()
                if INTEGER.match(v) and int(v.rstrip("uUlL"), 0) != 0:
                    pos = start + off + len(value) - len(value.lstrip())
                    findings.append((line_of(pos), "nid",
                                     f"NID {v} typed in a table row of {m.group(1)}; use the "
                                     "generated NID_ name"))
    return findings


def check_file(rel, text, tree_structs=None):
    """The findings of one file: (line, rule, message). tree_structs: the NID-holding
    structures of the rest of the tree."""
    literals = []
    code = strip(text, literals)
    line_of = lambda pos: code.count("\n", 0, pos) + 1
    findings = []

    structs = dict(tree_structs or {})
    structs.update(nid_structs(code))
    add_aliases(code, structs)
    findings += nid_rows(code, structs, line_of)
    for m in DESIGNATED_NUMBER.finditer(code):
        if NID_FIELD.match(m.group(1)) and not re.search(r"=\s*[-+]?0[uUlL]*\s*[,}]$",
                                                          m.group(0)):
            findings.append((line_of(m.start()), "nid",
                             f".{m.group(1)}: a NID typed as a number; use the generated NID_ "
                             "name"))

    for m in NUMBER_ASSIGNED.finditer(code):
        if NID_NAME.match(m.group(1)) and "Ctrl" not in m.group(1):
            findings.append((line_of(m.start()), "nid",
                             f"{m.group(1)}: a NID typed as a number; use internal/object_ids.h"))
    for m in NUMBER_DEFINED.finditer(code):
        if NID_NAME.match(m.group(1)):
            findings.append((line_of(m.start(1)), "nid",
                             f"{m.group(1)}: a NID typed as a number; use internal/object_ids.h"))
    for start, content in literals:
        for m in DOTTED_OID.finditer(content):
            findings.append((line_of(start + m.start()), "oid",
                             f"object identifier {m.group(0)} typed in a string: use the "
                             "generated TSRL_OID_ text"))

    for m in re.finditer(r"\bgoto\b", code):
        findings.append((line_of(m.start()), "goto", "goto: use a loop or a scoped clean-up"))
    for m in re.finditer(r"\btry\b", code):
        findings.append((line_of(m.start()), "try", "try: the library returns errors instead"))
    for m in re.finditer(r"\bstd::vector\b|^[ \t]*#[ \t]*include[ \t]*<vector>", code, re.M):
        findings.append((line_of(m.start()), "vector",
                         "std::vector: allocate through the library's allocator"))
    for m in re.finditer(r"\bstd::(?:basic_|w|u8|u16|u32)?string\b(?!_view)|"
                         r"\bstd::\w*stringstream\b|"
                         r"^[ \t]*#[ \t]*include[ \t]*<(?:string|sstream)>", code, re.M):
        findings.append((line_of(m.start()), "string",
                         "std::string: build text in the library's buffers and allocator"))
    for m in re.finditer(r"\bnew\b", code):
        line_start = code.rfind("\n", 0, m.start()) + 1
        if re.match(r"[ \t]*#[ \t]*include", code[line_start:m.start()]):
            continue  # the header <new>
        if re.search(r"\boperator\s*$", code[line_start:m.start()]):
            continue  # the operator's own name
        findings.append((line_of(m.start()), "new",
                         "new-expression: allocate through the library's allocator"))

    found = blocks(code)
    for m in UNLOCK_CALL.finditer(code):
        func, cls = enclosing(found, m.start())
        if func is None:
            continue  # a declaration or a definition's name, not a call
        if RELEASER_NAME.search(func) or (cls is not None and GUARD_CLASS.search(cls)):
            continue
        findings.append((line_of(m.start()), "unlock",
                         f"manual unlock ({m.group(1)}) in {func}: hold the lock with a guard"))

    if rel != BYTE_ORDER_HOME:
        for start, end, kind, name in found:
            if kind == "function" and BYTE_HELPER_NAME.search(name):
                findings.append((line_of(start), "byte-order",
                                 f"local byte-order helper {name}: use internal/byte_order.h"))
        for m in DEFINE.finditer(code):
            if BYTE_HELPER_NAME.search(m.group(1)):
                findings.append((line_of(m.start()), "byte-order",
                                 f"local byte-order macro {m.group(1)}: use internal/byte_order.h"))
        for start, end, kind, name in found:
            if kind != "function":
                continue
            body = code[start + 1:end]
            stores = []
            pos = start + 1
            # Statements end at a semicolon or at a block's brace on its own line end; a
            # brace initialiser (uint32_t{p[1]} << 8) stays inside its statement.
            for stmt in re.split(r"(;|\{[ \t]*\n|\n[ \t]*\})", body):
                first = pos + len(stmt) - len(stmt.lstrip())  # the statement's first line
                if len(SHIFTED_BYTE.findall(stmt)) >= WORD_OCTETS:
                    findings.append((line_of(first), "byte-order",
                                     f"{name} assembles a word from shifted bytes: "
                                     "use internal/byte_order.h"))
                if BYTE_STORE.search(stmt):
                    stores.append(first)
                pos += len(stmt)
            if len(stores) >= WORD_OCTETS:
                findings.append((line_of(stores[0]), "byte-order",
                                 f"{name} stores a word byte by byte: use internal/byte_order.h"))
    # Nested functions (a lambda's or a class's method inside a function) see the same
    # statements twice: one finding per line and rule.
    return sorted(set(findings))


def library_files(root):
    for tree in LIBRARY_TREES:
        base = root / tree
        if not base.is_dir():
            continue
        for path in sorted(base.rglob("*")):
            if path.suffix in SOURCE_SUFFIXES and path.is_file():
                yield path.relative_to(root).as_posix(), path


def check_tree(root):
    texts = [(rel, path.read_text(encoding="utf-8", errors="replace"))
             for rel, path in library_files(root)]
    structs = {}
    for _rel, text in texts:
        structs.update(nid_structs(strip(text)))
    failures = [f"{rel}:{line}: {msg}" for rel, text in texts
                for line, _rule, msg in check_file(rel, text, structs)]
    for f in failures:
        print(f)
    if failures:
        print(f"{len(failures)} habit violation(s)")
        return 1
    print("habits hold")
    return 0


# "// planted: <rule>" after code marks its own line; alone on a line it marks the next one
# (a statement that clang-format wraps is found on its first line).
PLANTED = re.compile(r"//\s*planted:\s*([\w-]+)")


def self_test(fixtures):
    """Every planted line is found with its rule, and nothing else is."""
    problems = []
    files = 0
    paths = [p for p in sorted(fixtures.rglob("*")) if p.suffix in SOURCE_SUFFIXES and p.is_file()]
    # As in the tree, a structure declared in one file is known in the others.
    structs = {}
    for path in paths:
        structs.update(nid_structs(strip(path.read_text(encoding="utf-8"))))
    for path in paths:
        files += 1
        rel = path.relative_to(fixtures).as_posix()
        text = path.read_text(encoding="utf-8")
        want = set()
        for n, line in enumerate(text.splitlines(), 1):
            for m in PLANTED.finditer(line):
                alone = line[:m.start()].strip() == ""
                want.add((n + 1 if alone else n, m.group(1)))
        got = {(line, rule) for line, rule, _ in check_file(rel, text, structs)}
        for line, rule in sorted(want - got):
            problems.append(f"{rel}:{line}: planted {rule} not found")
        for line, rule in sorted(got - want):
            problems.append(f"{rel}:{line}: {rule} found where nothing is planted")
    if files == 0:
        problems.append(f"{fixtures}: no planted files")
    for p in problems:
        print(p)
    if problems:
        print(f"self-test: {len(problems)} problem(s)")
        return 1
    print(f"self-test: {files} fixture file(s) judged as planted")
    return 0


def main():
    args = sys.argv[1:]
    if len(args) == 2 and args[0] == "--self-test":
        return self_test(Path(args[1]))
    if len(args) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    return check_tree(Path(args[0]).resolve())


if __name__ == "__main__":
    sys.exit(main())
