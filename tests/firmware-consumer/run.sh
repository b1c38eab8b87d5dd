#!/usr/bin/env bash
# Usage: tests/firmware-consumer/run.sh BUILD [LZ4_SOURCE_DIR]
#
# The firmware project beside this script, as a team builds it: configured
# for arm-none-eabi with its toolchain file, pakmora added as a
# subdirectory, CMake pointed away from the build machine's headers and
# libraries; pakmora_add_pack uses the host tool of BUILD (PAKMORA_HOST_TOOL).
# Checks that configuring looked for no host package (no Python, pkg-config,
# liblz4, libpng in the cache), that the reader is compiled without -fPIC and
# with no -O of its own, then runs the firmware on the emulated Cortex-M4 and
# compares each entry's checksum with the host's (BUILD/tests/
# pakmora-device-sums).  LZ4_SOURCE_DIR: lz4 sources, needed while the
# reader takes liblz4's decoder.
set -euo pipefail
build=$(cd "$1" && pwd)
lz4_dir=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/pakmora-firmware.XXXXXX")
trap 'rm -rf "$work"' EXIT
die() { printf 'firmware-consumer: FAILED: %s\n' "$*" >&2; exit 1; }

src=$work/src
mkdir -p "$src/pictures"
cp "$here/CMakeLists.txt" "$here/main.c" "$here/pack.S" "$here/pakmora.toml" "$src/"
icons=/usr/share/icons/Adwaita
cp "$icons/16x16/legacy/accessories-calculator-symbolic.symbolic.png" "$src/pictures/grey.png"
cp "$icons/24x24/legacy/applets-screenshooter-symbolic.symbolic.png" "$src/pictures/rgb565.png"
cp "$icons/32x32/legacy/accessories-dictionary-symbolic.symbolic.png" "$src/pictures/alpha565.png"
cp "$icons/48x48/legacy/accessories-text-editor-symbolic.symbolic.png" "$src/pictures/bgra.png"

b=$work/b
cmake -S "$src" -B "$b" -DCMAKE_TOOLCHAIN_FILE="$here/arm-none-eabi.cmake" \
  -DCMAKE_BUILD_TYPE=MinSizeRel -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DPAKMORA_SOURCE_DIR="$repo" -DPAKMORA_HOST_TOOL="$build/tools/cli/pakmora" \
  ${lz4_dir:+-DPAKMORA_LZ4_SOURCE_DIR="$lz4_dir"} >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; die "configure"; }
if grep -E -i '^(Python|PKG_CONFIG|PkgConfig|LIBPNG|PAKMORA_LZ4_[A-Z]*:INTERNAL|GTest|nlohmann)' \
  "$b/CMakeCache.txt" >"$work/host-packages.txt"; then
  cat "$work/host-packages.txt"
  die "configuring looked for host packages"
fi
cmake --build "$b" -j"${JOBS:-2}" >"$work/build.log" 2>&1 || { cat "$work/build.log"; die "build"; }
reader_flags=$(grep -E '"command".*src/reader/reader\.c' "$b/compile_commands.json" || true)
[ -n "$reader_flags" ] || die "no compile command for the reader"
if grep -q -e '-fPIC' <<<"$reader_flags"; then die "the reader is compiled with -fPIC"; fi
[ "$(grep -o -e ' -O[0-9sz]*' <<<"$reader_flags" | sort -u)" = " -Os" ] ||
  die "the reader's optimisation is not the build type's alone: $reader_flags"

timeout "${QEMU_TIMEOUT:-60}" qemu-system-arm -M mps2-an386 -semihosting -nographic -monitor none \
  -serial none -kernel "$b/firmware.elf" >"$work/device.txt" || {
  cat "$work/device.txt"
  die "the firmware failed"
}
"$build/tests/pakmora-device-sums" "$b/packs/assets.pack" |
  awk '{ print $3, $13, $14, $15 }' >"$work/host.txt"
diff -u "$work/host.txt" "$work/device.txt" || die "device and host disagree"
echo "firmware-consumer: $(wc -l <"$work/host.txt") entries read through add_subdirectory's pakmora::reader agree with the host"
