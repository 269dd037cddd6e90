#!/usr/bin/env python3
"""Fails when a C or C++ source that git tracks differs from what clang-format makes of it with the
committed .clang-format. tools/format.sh reformats the tree.

Usage: check_format.py <source root> [clang-format program]
"""
import os
import shutil
from concurrent.futures import ThreadPoolExecutor
import subprocess
import sys


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    root = sys.argv[1]
    tool = sys.argv[2] if len(sys.argv) == 3 else (shutil.which("clang-format-14") or
                                                   shutil.which("clang-format"))
    if not tool:
        print("clang-format is not installed")
        return 2
    if not os.path.isdir(os.path.join(root, ".git")) and not os.path.isfile(os.path.join(root, ".git")):
        print(f"{root} is not a git checkout")
        return 2
    files = subprocess.run(["git", "-C", root, "ls-files", "-z", "--", "*.c", "*.cc", "*.h"],
                           check=True, capture_output=True).stdout.decode().split("\0")
    def differs(rel):
        path = os.path.join(root, rel)
        if not os.path.isfile(path):
            return False  # deleted in the working tree
        with open(path, "rb") as f:
            text = f.read()
        formatted = subprocess.run([tool, "--style=file", f"--assume-filename={path}"], input=text,
                                   check=True, capture_output=True).stdout
        return formatted != text

    files = [rel for rel in files if rel]
    with ThreadPoolExecutor(max_workers=4) as pool:
        drift = [rel for rel, bad in zip(files, pool.map(differs, files)) if bad]
    for rel in drift:
        print(f"{rel}: differs from clang-format (run tools/format.sh)")
    if drift:
        print(f"{len(drift)} file(s) not formatted")
        return 1
    print(f"{len(files)} files formatted")
    return 0


if __name__ == "__main__":
    sys.exit(main())
