#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Usage: scripts/device-test.sh [--measure] [BUILD]
#
# The reader on the device: makes sample packs with the host tools of BUILD
# (default build/), links them into the test firmware (tests/device/) for
# each core (CORES, default "m0 m4 m7 rv32": Cortex-M0 on the microbit board,
# Cortex-M4 on mps2-an386, Cortex-M7 on mps2-an500, RISC-V rv32imac on qemu's
# virt board), runs it in the emulator and compares the line it prints per
# entry with the one the host computes from the same packs
# (BUILD/tests/pakmora-device-sums), and each compressed pack's pictures with
# its raw pack's.  The reader comes in through pakmora_reader.mk; on the
# Cortex-M4 it is built once more from the single-file form
# (scripts/make-single-file.sh).  Last, tests/firmware-consumer/run.sh: a
# firmware project that adds pakmora with add_subdirectory in a CMake cross
# build.  Prints the firmware's measurements; fails
# on any difference, any failed check in the firmware, or a run that does not
# end within QEMU_TIMEOUT seconds (default 120).
#
# The Cortex-M0 has 16 KiB of RAM: it reads a smaller set (packs-small/:
# twelve 16 x 16 icons and a JPEG block in each stored form, tiled 12 x 10,
# and the damaged packs whose reads fit), with a 1 KiB cache.  LZ4 is the
# project's block decoder when src/reader/lz4_block.c is there, else liblz4's
# from Debian's lz4 sources (PAKMORA_READER_LZ4 picks).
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

lz4_mode=${PAKMORA_READER_LZ4:-}
if [ -z "$lz4_mode" ]; then
  lz4_mode=liblz4
  [ -f "$repo/src/reader/lz4_block.c" ] && lz4_mode=own
fi
lz4_dir=""
if [ "$lz4_mode" = liblz4 ]; then
  lz4_dir=$("$repo/scripts/fetch-lz4-source.sh" "${LZ4_SOURCE_DIR:-$repo/build-deps/lz4}")
fi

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
# Synthetic 64 x 40 pictures of 1 to 4 bytes a pixel in tiles whose rows
# are 8 to 256 bytes (every whole number of 32-byte blocks from 1 to 8, and
# others), for the copies of tile rows from scratch to their places.
rows=(--large 4 --large-size 64x40)
"$mkpack" "${rows[@]}" "$out/packs/rows-raw.pack"
for tile in 64x8 56x8 40x8; do
  "$mkpack" "${rows[@]}" --tiled 2 --tile $tile "$out/raw/rows-t2-$tile.pack"
  "$pakmora" compress -q "$out/raw/rows-t2-$tile.pack" "$out/packs/rows-lz4-$tile.pack"
done
"$mkpack" "${rows[@]}" --tiled 1 --tile 64x8 "$out/raw/rows-t1.pack"
"$pakmora" compress -q "$out/raw/rows-t1.pack" "$out/packs/rows-rle-64x8.pack"
# And damaged ones, whose outcomes the host and the device must share too.
[ $measure -eq 1 ] || "$odd" "$out/packs"

# The Cortex-M0's set: what fits its 16 KiB of RAM.
small="$out/packs-small"
rm -rf "$small" && mkdir -p "$small"
"$mkpack" --size 16x16 --count 12 --jpegs 1 "$out/raw/tiny.pack"
"$mkpack" --size 16x16 --count 12 --jpegs 1 --tiled 1 --tile 12x10 "$out/raw/tiny-t1.pack"
cp "$out/raw/tiny.pack" "$small/tiny-raw.pack"
"$pakmora" compress -q "$out/raw/tiny.pack" "$small/tiny.pack"
for m in 1 2 3; do
  "$mkpack" --size 16x16 --count 12 --jpegs 1 --tiled $m --tile 12x10 "$out/raw/tiny-t$m.pack"
  "$pakmora" compress -q "$out/raw/tiny-t$m.pack" "$small/tiny-tiled-${methods[$m]}.pack"
done
if [ $measure -eq 0 ]; then
  for f in odd-cut-table odd-empty odd-entries odd-lz4; do cp "$out/packs/$f.pack" "$small/"; done
fi

make_device() { # CORE OUT PACKS [make arguments...]
  local core=$1 o=$2 p=$3
  shift 3
  make -s -j"${JOBS:-2}" -C "$repo/tests/device" CORE="$core" OUT="$o" PACKS="$p" \
    PAKMORA_READER_LZ4="$lz4_mode" LZ4_DIR="$lz4_dir" "$@"
}

# run_core NAME CORE PACKS [make arguments...]: builds and runs the firmware
# in $out/NAME; its lines in $out/NAME/device-sums.txt.
run_core() {
  local name=$1 core=$2 packs=$3 o="$out/$1" status=0
  shift 3
  mkdir -p "$o"
  make_device "$core" "$o/firmware" "$packs" QEMU_TIMEOUT="${QEMU_TIMEOUT:-120}" "$@" run \
    >"$o/device.txt" || status=$?
  grep '^FAIL' "$o/device.txt" >&2 || true
  if [ "$status" -ne 0 ]; then
    echo "$0: the firmware ($name) failed; its output: $o/device.txt" >&2
    exit 1
  fi
  grep -v '^#' "$o/device.txt" >"$o/device-sums.txt"
}

# Every stored form of a set holds the same pictures: the checksums of each
# pack's entries are those of the set's raw pack.
check_sets() { # NAME PACKS SET...
  local name=$1 packs=$2 set raw f
  shift 2
  sums_of() { awk -v p="$1" '$1 == p { sub(/.* whole /, ""); print }' "$out/$name/device-sums.txt"; }
  for set in "$@"; do
    raw=$(sums_of "$set-raw.pack")
    [ -n "$raw" ] || { echo "$0: no entries of $set-raw.pack in $out/$name/device.txt" >&2; exit 1; }
    for f in "$packs/$set"*.pack; do
      if [ "$(sums_of "$(basename "$f")")" != "$raw" ]; then
        echo "$0: $name: $(basename "$f") gives other pixels than $set-raw.pack" >&2
        exit 1
      fi
    done
  done
}

if [ $measure -eq 1 ]; then
  run_core m4 m4 "$out/packs"
  check_sets m4 "$out/packs" icons synth
  cp "$out/m4/device.txt" "$out/device.txt"
  device=(make_device m4 "$out/m4/firmware" "$out/packs")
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

# host_lines PACKS: the host's lines, in the firmware's order (file names
# sorted bytewise, as make sorts them).
host_lines() { (cd "$1" && "$sums" $(printf '%s\n' *.pack | LC_ALL=C sort)); }
host_lines "$out/packs" >"$out/host.txt"
host_lines "$small" >"$out/host-small.txt"
# The single-file form as the build wrote it for installing, or made here.
scripts_single="$build/single-file"
if [ ! -f "$scripts_single/pakmora_reader.c" ]; then
  scripts_single="$out/single-file"
  "$repo/scripts/make-single-file.sh" "$scripts_single"
fi

compare() { # NAME HOST-LINES
  grep '^#' "$out/$1/device.txt" | sed "s/^# /# $1: /" || true
  if ! diff -u "$2" "$out/$1/device-sums.txt" >"$out/$1/diff.txt"; then
    head -n 40 "$out/$1/diff.txt" >&2
    echo "$0: device ($1) and host disagree ($out/$1/diff.txt)" >&2
    exit 1
  fi
  echo "device-test: $1: $(wc -l <"$2") entries of $(awk '{print $1}' "$2" | sort -u | wc -l) packs agree with the host"
}

for core in ${CORES:-m0 m4 m7 rv32}; do
  if [ "$core" = m0 ]; then
    run_core m0 m0 "$small"
    check_sets m0 "$small" tiny
    grep -q '^# alignment check trapped' "$out/m0/device.txt" ||
      { echo "$0: m0: the alignment check did not trap" >&2; exit 1; }
    compare m0 "$out/host-small.txt"
  else
    run_core "$core" "$core" "$out/packs"
    check_sets "$core" "$out/packs" icons synth rows
    compare "$core" "$out/host.txt"
  fi
done
# The single-file form, once.
run_core m4-single m4 "$out/packs" READER=single SINGLE_DIR="$scripts_single"
compare m4-single "$out/host.txt"

# A firmware project that adds pakmora as a subdirectory in a cross build.
"$repo/tests/firmware-consumer/run.sh" "$build" ${lz4_dir:+"$lz4_dir"}
