#!/usr/bin/env bash
# The Windows build: pakmora.dll (with libpakmora.dll.a and pakmora.def),
# pakmora.exe, the test program and the run-time loading host, cross-compiled
# with Debian's mingw-w64.  liblz4 and libpng are compiled from Debian's
# source packages, fetched into BUILD/sources (never into the repository).
#
#   scripts/windows-build.sh [BUILD]      (default build-windows)
#
# JOBS sets the parallel compile jobs (default 4).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-windows}
mkdir -p "$build"
build=$(cd "$build" && pwd)

lz4=$("$root/scripts/fetch-lz4-source.sh" "$build/sources")
png=$(SOURCE_PACKAGE=libpng1.6 SOURCE_MARKER=png.c "$root/scripts/fetch-lz4-source.sh" "$build/sources")

# -O1: the tests, not the speed, are what this build is for, and it compiles
# in half the time of -O2.
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG" \
  -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" \
  -DPAKMORA_LZ4_SOURCE_DIR="$lz4" -DPAKMORA_LIBPNG_SOURCE_DIR="$png" >/dev/null
# One target a call: make builds several given at once one after the other,
# each on its own.  The tests pull in the DLL, the tool and the pack maker.
cmake --build "$build" -j "${JOBS:-4}" --target pakmora_tests
cmake --build "$build" -j "${JOBS:-4}" --target pakmora-load-host
