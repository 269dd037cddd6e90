#!/usr/bin/env bash
# Reformats every C and C++ source of the tree that git tracks with the committed .clang-format
# (clang-format 14). tools/check_format.py, run by CTest, fails on any drift from it.
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format=${CLANG_FORMAT:-$(command -v clang-format-14 || command -v clang-format)}
git ls-files -z -- '*.c' '*.cc' '*.h' | xargs -0 -r "$clang_format" -i --style=file
