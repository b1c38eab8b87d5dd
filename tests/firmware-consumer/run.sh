#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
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
# pakmora-device-sums).  Then configures it twice more: with the tool found
# on PATH, and with none, where an external project is to build it (not
# built here: that is a whole host build).  Last, the tree configured and
# built natively with PAKMORA_READER_ONLY=ON: again no host package, the
# reader alone.  LZ4_SOURCE_DIR: lz4 sources, needed while the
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

# The other ways to the host tool, configured only: found on PATH; or, when
# there is none, built for the host as an external project before the pack.
host_path=$(printf '%s' "$PATH" | tr ':' '\n' | while read -r d; do
  [ -x "$d/pakmora" ] || printf '%s:' "$d"; done)
for way in path build; do
  b2=$work/b-$way
  tool_dir=$work/tool-$way
  mkdir -p "$tool_dir"
  [ $way = path ] && ln -s "$build/tools/cli/pakmora" "$tool_dir/pakmora"
  PATH="$tool_dir:$host_path" cmake -S "$src" -B "$b2" -DCMAKE_TOOLCHAIN_FILE="$here/arm-none-eabi.cmake" \
    -DPAKMORA_SOURCE_DIR="$repo" ${lz4_dir:+-DPAKMORA_LZ4_SOURCE_DIR="$lz4_dir"} \
    >"$work/configure-$way.log" 2>&1 || { cat "$work/configure-$way.log"; die "configure ($way)"; }
  found=$(sed -n 's/^PAKMORA_HOST_TOOL:FILEPATH=//p' "$b2/CMakeCache.txt")
  if [ $way = path ]; then
    [ "$found" = "$tool_dir/pakmora" ] || die "the tool on PATH was not taken (found: $found)"
  else
    [ "$found" = "PAKMORA_HOST_TOOL-NOTFOUND" ] || die "a tool was found where none is: $found"
    targets=$(cmake --build "$b2" --target help)
    grep -q 'pakmora_host_tool' <<<"$targets" || die "no external project builds the host tool"
  fi
done
# PAKMORA_READER_ONLY forces the same in a native build of the tree itself.
b3=$work/b-native
cmake -S "$repo" -B "$b3" -DPAKMORA_READER_ONLY=ON -DPAKMORA_HOST_TOOL="$build/tools/cli/pakmora" \
  ${lz4_dir:+-DPAKMORA_LZ4_SOURCE_DIR="$lz4_dir"} >"$work/configure-native.log" 2>&1 ||
  { cat "$work/configure-native.log"; die "configure (native, reader only)"; }
if grep -E -i '^(Python|PKG_CONFIG|PkgConfig|LIBPNG|PAKMORA_LZ4_[A-Z]*:INTERNAL|GTest|nlohmann)' \
  "$b3/CMakeCache.txt"; then
  die "PAKMORA_READER_ONLY=ON looked for host packages"
fi
targets=$(cmake --build "$b3" --target help)
if grep -q -e 'pakmora_cli' -e 'pakmora_objects' <<<"$targets"; then
  die "PAKMORA_READER_ONLY=ON builds more than the reader"
fi
cmake --build "$b3" -j"${JOBS:-2}" >"$work/build-native.log" 2>&1 ||
  { cat "$work/build-native.log"; die "build (native, reader only)"; }
echo "firmware-consumer: $(wc -l <"$work/host.txt") entries read through add_subdirectory's pakmora::reader agree with the host; the host tool given, on PATH, or to be built"
