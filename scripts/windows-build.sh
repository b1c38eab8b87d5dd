#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows build: pakmora.dll (with libpakmora.dll.a and pakmora.def),
# pakmora.exe, the test program and the run-time loading host, cross-compiled
# with Debian's mingw-w64; and for MSVC projects, which can use the C API
# only, pakmora-c.def (the DLL's C functions) and its import library
# pakmora.lib, made with the toolchain's dlltool (docs/windows.md).  liblz4, libpng, libjpeg-turbo and xxhash come from
# Debian's source packages, fetched into build-deps/ (never into the
# repository; PAKMORA_DEPS_DIR names another folder).
#
#   scripts/windows-build.sh [BUILD]      (default build-windows)
#
# JOBS sets the parallel compile jobs (default 4).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-windows}
mkdir -p "$build"
build=$(cd "$build" && pwd)

# The sources live in build-deps/ (lz4's shared with the device build), so
# that a fresh Windows build fetches nothing a previous one fetched.
deps=${PAKMORA_DEPS_DIR:-$root/build-deps}
fetch() { SOURCE_PACKAGE=$1 SOURCE_MARKER=$2 "$root/scripts/fetch-lz4-source.sh" "$deps/$3"; }
lz4=$(fetch lz4 lib/lz4.c lz4)
png=$(fetch libpng1.6 png.c libpng)
xxhash=$(fetch xxhash xxhash.h xxhash)
jpeg=$(fetch libjpeg-turbo jpeglib.h libjpeg-turbo)

# libjpeg-turbo, its static libjpeg only, without the assembly SIMD paths
# (they need nasm; the tool decodes JPEG only for previews and tests).
jpeg_prefix="$build/libjpeg"
if [ ! -f "$jpeg_prefix/lib/libjpeg.a" ]; then
  cmake -S "$jpeg" -B "$build/libjpeg-build" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$jpeg_prefix" -DCMAKE_INSTALL_LIBDIR=lib -DWITH_SIMD=OFF \
    -DENABLE_SHARED=OFF -DWITH_TURBOJPEG=OFF -DWITH_JPEG8=OFF -DREQUIRE_SIMD=OFF >/dev/null
  cmake --build "$build/libjpeg-build" -j "${JOBS:-4}" --target jpeg-static >/dev/null
  mkdir -p "$jpeg_prefix/lib" "$jpeg_prefix/include"
  cp "$build/libjpeg-build/libjpeg.a" "$jpeg_prefix/lib/"
  cp "$jpeg/jpeglib.h" "$jpeg/jmorecfg.h" "$jpeg/jerror.h" "$build/libjpeg-build/jconfig.h" \
    "$jpeg_prefix/include/"
fi

# -O1: the tests, not the speed, are what this build is for, and it compiles
# in half the time of -O2.
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG" \
  -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" \
  -DPAKMORA_CLI=ON -DPAKMORA_TESTS=ON -DPAKMORA_INSTALL=OFF \
  -DPAKMORA_LZ4_SOURCE_DIR="$lz4" -DPAKMORA_LIBPNG_SOURCE_DIR="$png" \
  -DPAKMORA_XXHASH_SOURCE_DIR="$xxhash" -DPAKMORA_LIBJPEG_PREFIX="$jpeg_prefix" >/dev/null
# One target a call: make builds several given at once one after the other,
# each on its own.  The tests pull in the DLL, the tool and the pack maker.
cmake --build "$build" -j "${JOBS:-4}" --target pakmora_tests
cmake --build "$build" -j "${JOBS:-4}" --target pakmora-load-host
cmake --build "$build" -j "${JOBS:-4}" --target pakmora_static_reader


# The C API's .def: the DLL's exports without the class's mangled C++ names,
# whose ABI MSVC does not share.  Its import library is what lib.exe would
# make of it (lib /def:pakmora-c.def /machine:x64 /out:pakmora.lib).
{
  echo "LIBRARY pakmora.dll"
  echo "EXPORTS"
  x86_64-w64-mingw32-objdump -p "$build/bin/pakmora.dll" |
    awk '/^\[Ordinal\/Name Pointer\] Table/ {on = 1; next} on && NF == 0 {on = 0} on {print $NF}' |
    grep -v '^_Z' | sort | sed 's/^/    /'
} >"$build/pakmora-c.def"
x86_64-w64-mingw32-dlltool --input-def "$build/pakmora-c.def" --dllname pakmora.dll \
  --output-lib "$build/pakmora.lib"
