#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The benchmarks of `make bench`: the codec micro-benchmarks, briefly, then
# the side-by-side comparison on packs made now by the sample maker, which
# prints one table of ratios, then the build's speed against the bare PNG
# decode on a folder of icons and photos (both kept in BUILD/bench-table.md).
#
#   scripts/bench-run.sh [BUILD]      (a Release build with -DPAKMORA_BENCH=ON)
#
# BENCH_REPS sets the repetitions of every timed run (default 5);
# BENCH_MICRO=0 skips the micro-benchmarks.  With the Cortex-M tools
# installed, the table ends with the reader's rows for the device
# (scripts/device-test.sh --measure: code size, stack, RAM).
set -euo pipefail
build=${1:-build-bench}
reps=${BENCH_REPS:-5}
mkpack="$build/tools/packmaker/pakmora-mkpack"
corpus="$build/bench-corpus"
rm -rf "$corpus"
mkdir -p "$corpus"

# Many small pictures (icons of 16 to 48 pixels, 1 to 4 bytes a pixel), and a
# few large ones (1600 x 1200 at 1 to 4 bytes a pixel: 1.9 to 7.7 MB each),
# untiled and tiled.
"$mkpack" --count 2000 "$corpus/icons.pack"
"$mkpack" --count 2000 --tiled 2 --tile 32x32 "$corpus/icons-t2.pack"
"$mkpack" --large 4 "$corpus/large.pack"
"$mkpack" --large 4 --tiled 2 "$corpus/large-t2.pack"
"$mkpack" --large 4 --tiled 1 "$corpus/large-t1.pack"
# Wallpapers: 800 x 480, 64 x 64 LZ4 tiles (the worker target's case).
"$mkpack" --large 16 --large-size 800x480 --tiled 2 --tile 64x64 "$corpus/wall-t2.pack"

if [ "${BENCH_MICRO:-1}" != 0 ]; then
  echo "== micro-benchmarks"
  "$build/bench/pakmora_bench" --benchmark_min_time=0.05
fi

echo
echo "== comparison ($(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg))"
grep -m1 'model name' /proc/cpuinfo | sed 's/.*: /CPU: /'
"$build/bench/pakmora_compare" --reps "$reps" --dir "$corpus" --cli "$build/tools/cli/pakmora" \
  icons="$corpus/icons.pack" icons-t2="$corpus/icons-t2.pack" large="$corpus/large.pack" \
  large-t2="$corpus/large-t2.pack" large-t1="$corpus/large-t1.pack" wall-t2="$corpus/wall-t2.pack" |
  tee "$build/bench-table.md"
echo
echo "== pakmora build against the bare PNG decode"
"$build/bench/pakmora_build_bench" --reps "$reps" --dir "$build/build-corpus" \
  --cli "$build/tools/cli/pakmora" --icons /usr/share/icons/Adwaita | tee -a "$build/bench-table.md"
if command -v arm-none-eabi-gcc >/dev/null && command -v qemu-system-arm >/dev/null; then
  "$(dirname "$0")/device-test.sh" --measure "$build" | tee -a "$build/bench-table.md"
fi
