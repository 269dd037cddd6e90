#!/usr/bin/env bash
# Builds the library and the comparison programs as a 32-bit x86 program, so that the 32-bit word
# forms the platform runs (field limbs, big-number words) are timed at native speed against the
# peers' own 32-bit builds, and runs compare_bench and tls_bench there. Needs Debian's i686 cross
# compiler and the peers' i386 multiarch packages (not g++-multilib, which would remove the
# PowerPC cross compiler):
#   dpkg --add-architecture i386 && apt-get update
#   apt-get install g++-i686-linux-gnu libbenchmark-dev:i386 libsodium-dev:i386 nettle-dev:i386 \
#     libgmp-dev:i386 libgnutls28-dev:i386
# and, to run its programs under valgrind (callgrind counts, the constant-time memcheck suites),
# libc6-dbg:i386.
# Usage: tools/bench-i686.sh [build-dir] [options for both programs, e.g. --cpu 3 --only X25519]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-i686
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then
  build=$1
  shift
fi
for tool in i686-linux-gnu-g++ cmake ninja; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (see the packages above)" >&2; exit 1; }
done
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-i686.cmake" \
  -DTESSREL_BENCH=ON
cmake --build "$build" -j"${TESSREL_JOBS:-8}" --target compare_bench tls_bench
"$build/bench/compare_bench" "$@"
"$build/bench/tls_bench" "$@"
