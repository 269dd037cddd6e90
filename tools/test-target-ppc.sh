#!/usr/bin/env bash
# Builds the library and its unit suites for the platform's processor class (32-bit big-endian
# PowerPC with AltiVec, a G4) and runs them under qemu-ppc. Usage: tools/test-target-ppc.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-ppc}

need=()
command -v powerpc-linux-gnu-g++ >/dev/null || need+=(g++-powerpc-linux-gnu)
command -v qemu-ppc >/dev/null || need+=(qemu-user)
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v ccache >/dev/null || need+=(ccache)
command -v readelf >/dev/null || need+=(binutils)
command -v python3 >/dev/null || need+=(python3)
[ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages (install them as root): ${need[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${need[@]}"
fi

# No debug information: nothing reads it under qemu, and it is a large share of the build's time.
cmake -S . -B "$build" -G Ninja -DTESSREL_TARGET_PPC=ON \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG"
# Only the unit suites (label "target"): the image, the demonstration and the interop suites
# are not run here, so they are not built.
cmake --build "$build" -j"${TESSREL_JOBS:-8}" --target tessrel_suites_target
ctest --test-dir "$build" --output-on-failure -j"${TESSREL_JOBS:-8}" -L '^target$'
