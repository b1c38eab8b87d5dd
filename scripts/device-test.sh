#!/usr/bin/env bash
# Usage: scripts/device-test.sh [BUILD]
#
# The reader on the device: makes sample packs with the host tools of BUILD
# (default build/), links them into the test firmware for a Cortex-M4
# (tests/device/), runs it on the emulated mps2-an386 board and compares the
# line it prints per entry with the one the host computes from the same packs
# (BUILD/tests/pakmora-device-sums).  Prints the firmware's measurements;
# fails on any difference, any failed check in the firmware, or a run that
# does not end within QEMU_TIMEOUT seconds (default 120).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
out="$build/device"
mkpack="$build/tools/packmaker/pakmora-mkpack"
pakmora="$build/tools/cli/pakmora"
sums="$build/tests/pakmora-device-sums"
for tool in "$mkpack" "$pakmora" "$sums"; do
  [ -x "$tool" ] || { echo "$0: $tool is missing: build $build first" >&2; exit 1; }
done

lz4_dir=$("$repo/scripts/fetch-lz4-source.sh" "${LZ4_SOURCE_DIR:-$repo/build-deps/lz4}")

# Raw packs first, then what the firmware carries: the untiled raw pack as it
# stands, a raw tiled pack (tile-size fields before the pixels), and the
# compressed form of each, untiled and tiled with every tile method.  The
# icon tiles (24 x 20) are no multiple of the 16 x 16 reads.
rm -rf "$out/raw" "$out/packs"
mkdir -p "$out/raw" "$out/packs"
"$mkpack" "$out/raw/icons.pack"
"$mkpack" --synthetic "$out/raw/synth.pack"
for m in 1 2 3; do
  "$mkpack" --tiled $m --tile 24x20 "$out/raw/icons-t$m.pack"
  "$mkpack" --synthetic --tiled $m "$out/raw/synth-t$m.pack"
done
cp "$out/raw/icons.pack" "$out/packs/icons-raw.pack"
cp "$out/raw/icons-t2.pack" "$out/packs/icons-raw-tilesize.pack"
methods=(untiled rle lz4 raw)
for set in icons synth; do
  "$pakmora" compress -q "$out/raw/$set.pack" "$out/packs/$set.pack"
  for m in 1 2 3; do
    "$pakmora" compress -q "$out/raw/$set-t$m.pack" "$out/packs/$set-tiled-${methods[$m]}.pack"
  done
done

make -s -C "$repo/tests/device" OUT="$out/firmware" PACKS="$out/packs" LZ4_DIR="$lz4_dir" \
  QEMU_TIMEOUT="${QEMU_TIMEOUT:-120}" run >"$out/device.txt" || status=$?
# In the firmware's order: file names sorted bytewise, as make sorts them.
(cd "$out/packs" && "$sums" $(printf '%s\n' *.pack | LC_ALL=C sort)) >"$out/host.txt"

grep '^#' "$out/device.txt" || true
grep '^FAIL' "$out/device.txt" >&2 || true
if [ "${status:-0}" -ne 0 ]; then
  [ "${status}" -eq 124 ] && echo "$0: the firmware did not finish within the time limit" >&2
  echo "$0: the firmware failed (status $status); its output: $out/device.txt" >&2
  exit 1
fi
if ! diff -u "$out/host.txt" <(grep -v '^#' "$out/device.txt") >"$out/diff.txt"; then
  head -n 40 "$out/diff.txt" >&2
  echo "$0: device and host disagree ($out/diff.txt)" >&2
  exit 1
fi
echo "device-test: $(wc -l <"$out/host.txt") entries of $(ls "$out/packs" | wc -l) packs agree with the host"
