#!/usr/bin/env bash
# Usage: scripts/device-test.sh [--measure] [BUILD]
#
# The reader on the device: makes sample packs with the host tools of BUILD
# (default build/), links them into the test firmware for a Cortex-M4
# (tests/device/), runs it on the emulated mps2-an386 board and compares the
# line it prints per entry with the one the host computes from the same packs
# (BUILD/tests/pakmora-device-sums), and each compressed pack's pictures with
# its raw pack's.  Prints the firmware's measurements; fails on any
# difference, any failed check in the firmware, or a run that does not end
# within QEMU_TIMEOUT seconds (default 120).
#
# --measure: no host comparison (BUILD needs only the tools); prints the
# reader's code size, stack and RAM on the device as rows of the benchmark
# table (bench/README.md).
set -euo pipefail
measure=0
if [ "${1:-}" = "--measure" ]; then
  measure=1
  shift
fi
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
out="$build/device"
mkpack="$build/tools/packmaker/pakmora-mkpack"
pakmora="$build/tools/cli/pakmora"
sums="$build/tests/pakmora-device-sums"
odd="$build/tests/pakmora-device-odd-packs"
tools=("$mkpack" "$pakmora")
[ $measure -eq 1 ] || tools+=("$sums" "$odd")
for tool in "${tools[@]}"; do
  [ -x "$tool" ] || { echo "$0: $tool is missing: build $build first" >&2; exit 1; }
done

lz4_dir=$("$repo/scripts/fetch-lz4-source.sh" "${LZ4_SOURCE_DIR:-$repo/build-deps/lz4}")

# Raw packs first, then what the firmware carries: the untiled raw packs as
# they stand, a raw tiled pack (tile-size fields before the pixels), and the
# compressed form of each, untiled and tiled with every tile method and with
# each picture's own (auto).  The icon tiles (24 x 20) are no multiple of the
# 16 x 16 reads.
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
cp "$out/raw/synth.pack" "$out/packs/synth-raw.pack"
methods=(untiled rle lz4 raw)
for set in icons synth; do
  "$pakmora" compress -q "$out/raw/$set.pack" "$out/packs/$set.pack"
  for m in 1 2 3; do
    "$pakmora" compress -q "$out/raw/$set-t$m.pack" "$out/packs/$set-tiled-${methods[$m]}.pack"
  done
  # Each picture by its smallest method: tiles of several magics in one pack.
  "$pakmora" compress -q --method auto "$out/raw/$set-t2.pack" "$out/packs/$set-tiled-auto.pack"
done
# And damaged ones, whose outcomes the host and the device must share too.
[ $measure -eq 1 ] || "$odd" "$out/packs"

device=(make -s -j"${JOBS:-2}" -C "$repo/tests/device" OUT="$out/firmware" PACKS="$out/packs" LZ4_DIR="$lz4_dir")
"${device[@]}" QEMU_TIMEOUT="${QEMU_TIMEOUT:-120}" run >"$out/device.txt" || status=$?
grep '^FAIL' "$out/device.txt" >&2 || true
if [ "${status:-0}" -ne 0 ]; then
  echo "$0: the firmware failed; its output: $out/device.txt" >&2
  exit 1
fi
grep -v '^#' "$out/device.txt" >"$out/device-sums.txt"

# Every stored form of a set holds the same pictures: the checksums of each
# pack's entries are those of the set's raw pack.
sums_of() { awk -v p="$1" '$1 == p { sub(/.* whole /, ""); print }' "$out/device-sums.txt"; }
for set in icons synth; do
  raw=$(sums_of "$set-raw.pack")
  [ -n "$raw" ] || { echo "$0: no entries of $set-raw.pack in $out/device.txt" >&2; exit 1; }
  for f in "$out/packs/$set"*.pack; do
    if [ "$(sums_of "$(basename "$f")")" != "$raw" ]; then
      echo "$0: $(basename "$f") gives other pixels than $set-raw.pack" >&2
      exit 1
    fi
  done
done

if [ $measure -eq 1 ]; then
  "${device[@]}" size >"$out/size.txt"
  # num FILE SED-PATTERN: the number the pattern's group catches, first match.
  num() { sed -n -E "s/$2.*/\\1/p" "$1" | head -n 1; }
  text=$(num "$out/size.txt" '^reader \.text ([0-9]+) bytes')
  rodata=$(num "$out/size.txt" '^reader \.text .* \.rodata ([0-9]+) bytes')
  text_lz4=$(num "$out/size.txt" '^reader with the LZ4 decoder \.text ([0-9]+) bytes')
  rodata_lz4=$(num "$out/size.txt" '^reader with the LZ4 decoder \.text .* \.rodata ([0-9]+) bytes')
  text_libc=$(num "$out/size.txt" '^reader with the LZ4 decoder and its C library \.text ([0-9]+) bytes')
  libc=$(sed -n -E 's/.*from the C library and libgcc: (.*[^ ]) *$/\1/p' "$out/size.txt")
  row() { printf '| D | %s | %s | %s | - | report | - |\n' "$@"; }
  row "reader code (.text), Cortex-M4 -Os, without / with LZ4's block decoder" "-" \
    "$text / $text_lz4 bytes (the decoder $((text_lz4 - text)); .rodata $rodata / $rodata_lz4)"
  row "reader code with LZ4's decoder and what they call from newlib and libgcc" "-" \
    "$text_libc bytes (${libc// /, })"
  row "reader stack high-water mark, over every read of the device packs" "device packs" \
    "$(num "$out/device.txt" '^# reader stack high-water mark ([0-9]+) bytes') bytes"
  for p in icons icons-tiled-lz4 icons-tiled-rle icons-tiled-raw synth synth-tiled-lz4; do
    row "scratch of the pack's largest read, in place / through the callback" "$p" \
      "$(sed -n -E "s/^# $p\.pack: .* scratch ([0-9]+) bytes \(([0-9]+) through.*/\1 \/ \2/p" \
        "$out/device.txt") bytes"
  done
  row "cache memory / sizeof(pakmora_reader) / sizeof(pakmora_cache)" "device packs" \
    "$(num "$out/device.txt" '^# scratch .* cache ([0-9]+) bytes') / $(num "$out/device.txt" \
      '^# sizeof\(pakmora_reader\) ([0-9]+, sizeof\(pakmora_cache\) [0-9]+)' |
      sed 's/, sizeof(pakmora_cache)/ \//') bytes"
  exit 0
fi

grep '^#' "$out/device.txt" || true
# In the firmware's order: file names sorted bytewise, as make sorts them.
(cd "$out/packs" && "$sums" $(printf '%s\n' *.pack | LC_ALL=C sort)) >"$out/host.txt"
if ! diff -u "$out/host.txt" "$out/device-sums.txt" >"$out/diff.txt"; then
  head -n 40 "$out/diff.txt" >&2
  echo "$0: device and host disagree ($out/diff.txt)" >&2
  exit 1
fi
echo "device-test: $(wc -l <"$out/host.txt") entries of $(ls "$out/packs" | wc -l) packs agree with the host"
