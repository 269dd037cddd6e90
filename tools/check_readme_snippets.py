#!/usr/bin/env python3
"""Builds and runs the program of the README's "Calling the library" as the README has it.

  check_readme_snippets.py README SOURCE_DIR BUILD_DIR SCRATCH_DIR

The section's C blocks, in order, are my_calls.c, its one C++ block is my_program.cc, and its
one shell block builds them. The shell block runs unchanged in SCRATCH_DIR, where include/ and
host/ lead to the checkout's and build/ to BUILD_DIR, so that its paths relative to the top
directory hold for any build directory; the program it makes must end with status 0. Before
that, both files must compile without a warning.
"""
import os
import re
import shutil
import subprocess
import sys

SECTION = "## Calling the library"
FENCE = re.compile(r"^```(\S*)\n(.*?)^```\n", re.M | re.S)


def section(text):
    start = text.index(SECTION + "\n")
    end = text.find("\n## ", start + len(SECTION))
    return text[start:end if end >= 0 else len(text)]


def blocks(text):
    found = {}
    for m in FENCE.finditer(section(text)):
        found.setdefault(m.group(1), []).append(m.group(2))
    return found


def run(cmd, cwd, shell=False):
    r = subprocess.run(cmd, cwd=cwd, shell=shell, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       text=True, timeout=240)
    if r.returncode != 0:
        shown = cmd if shell else " ".join(cmd)
        sys.exit(f"failed ({r.returncode}): {shown}\n{r.stdout}")
    return r.stdout


def main(readme, source_dir, build_dir, scratch):
    found = blocks(open(readme, encoding="utf-8").read())
    c_blocks, cxx, sh = found.get("c", []), found.get("c++", []), found.get("sh", [])
    if not c_blocks or len(cxx) != 1 or len(sh) != 1:
        sys.exit(f"{readme}: want C blocks, one C++ and one sh block in '{SECTION}'; found "
                 f"{ {k: len(v) for k, v in found.items()} }")
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    for name, target in (("include", os.path.join(source_dir, "include")),
                         ("host", os.path.join(source_dir, "host")), ("build", build_dir)):
        os.symlink(os.path.abspath(target), os.path.join(scratch, name))
    with open(os.path.join(scratch, "my_calls.c"), "w", encoding="utf-8") as f:
        f.write("\n".join(c_blocks))
    with open(os.path.join(scratch, "my_program.cc"), "w", encoding="utf-8") as f:
        f.write(cxx[0])
    strict = ["-Wall", "-Wextra", "-Werror", "-fsyntax-only", "-Iinclude", "-Ibuild/generated"]
    run(["cc", "-std=c11", "-pedantic", *strict, "my_calls.c"], scratch)
    run(["c++", "-std=c++20", *strict, "-Ihost/include", "my_program.cc"], scratch)
    run(["sh", "-e", "-c", sh[0]], scratch)
    run([os.path.join(scratch, "my_program")], scratch)
    print("README program built and run")


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    main(*sys.argv[1:])
