#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Usage: scripts/device-bench.sh [BUILD]
#
# The reader's cost on each device core, in instructions under qemu's
# -icount shift=0 (the same on every machine): makes benchmark packs with the
# host tools of BUILD (default build/), links them into the benchmark
# firmware (tests/device/bench.c) for each core of CORES (default
# "m0 m4 m7 rv32") and prints its lines, then the reader's .text/.rodata per
# switch configuration on Cortex-M0 and M4 and a check that a device build of
# it has no .data, .bss or relocated tables.  Targets are printed beside the
# figures as PASS or over; nothing here fails on them.  Output also in
# BUILD/device-bench/report.txt.
#
# The pictures are the sample maker's large synthetic scenes at 32x32,
# 128x128 and 480x272, one for each pixel size (1 to 4 bytes): raw, one LZ4
# block each, and tiled (64x64 tiles) with LZ4 and run-length tiles; packs of
# 10, 100 and 1,000 entries for find by name.  Each core reads them in two
# runs (raw and untiled LZ4; tiled) to fit its memory; the Cortex-M0's 16 KiB
# of RAM takes the 32x32 pictures only.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
out="$build/device-bench"
mkpack="$build/tools/packmaker/pakmora-mkpack"
pakmora="$build/tools/cli/pakmora"
for tool in "$mkpack" "$pakmora"; do
  [ -x "$tool" ] || { echo "$0: $tool is missing: build $build first" >&2; exit 1; }
done
lz4_mode=${PAKMORA_READER_LZ4:-}
if [ -z "$lz4_mode" ]; then
  lz4_mode=liblz4
  [ -f "$repo/src/reader/lz4_block.c" ] && lz4_mode=own
fi
# The benchmark compares with liblz4's decoder: its sources in any case.
lz4_dir=$("$repo/scripts/fetch-lz4-source.sh" "${LZ4_SOURCE_DIR:-$repo/build-deps/lz4}")

rm -rf "$out" && mkdir -p "$out/raw" "$out/a" "$out/b" "$out/a-small" "$out/b-small"
for size in 32x32 128x128 480x272; do
  n=$(printf '%03d' "${size%%x*}")
  "$mkpack" --large 4 --large-size "$size" "$out/a/raw-$n.pack"
  "$pakmora" compress -q "$out/a/raw-$n.pack" "$out/a/lz4-$n.pack"
  "$mkpack" --large 4 --large-size "$size" --tiled 2 "$out/raw/t2-$n.pack"
  "$pakmora" compress -q "$out/raw/t2-$n.pack" "$out/b/tlz4-$n.pack"
  "$mkpack" --large 4 --large-size "$size" --tiled 1 "$out/raw/t1-$n.pack"
  "$pakmora" compress -q "$out/raw/t1-$n.pack" "$out/b/trle-$n.pack"
done
# A JPEG block for the inspector's stack.
"$mkpack" --count 1 --jpegs 1 "$out/a/any-jpeg.pack"
# Packs of N entries of 4x4 grey pixels named n0000, n0001, ...
for n in 10 100 1000; do
  python3 - "$n" "$out/a/find-$(printf '%04d' "$n").pack" <<'EOF'
import struct, sys
n, path = int(sys.argv[1]), sys.argv[2]
table = 16 + 16 * n
out = bytearray(b"RES\x19" + struct.pack("<H", n) + bytes(10))
data = bytearray()
for i in range(n):
    block = struct.pack("<HH", 4, 4) + bytes((i + k) & 255 for k in range(16))
    out += struct.pack("<IHB8sB", table + len(data), len(block), 30, b"n%04d" % i, 0)
    data += block
open(path, "wb").write(out + data)
EOF
done
cp "$out/a/raw-032.pack" "$out/a/lz4-032.pack" "$out/a/any-jpeg.pack" "$out/a"/find-*.pack \
  "$out/a-small/"
cp "$out/b/tlz4-032.pack" "$out/b/trle-032.pack" "$out/b-small/"

make_device() { # CORE OUT PACKS [make arguments...]
  local core=$1 o=$2 p=$3
  shift 3
  make -s -j"${JOBS:-2}" -C "$repo/tests/device" CORE="$core" OUT="$o" PACKS="$p" \
    PAKMORA_READER_LZ4="$lz4_mode" LZ4_DIR="$lz4_dir" "$@"
}

report="$out/report.txt"
: >"$report"
say() { printf '%s\n' "$*" | tee -a "$report"; }
say "# device benchmark: reader LZ4 decoder '$lz4_mode', -Os, instruction counts under qemu -icount shift=0"
for core in ${CORES:-m0 m4 m7 rv32}; do
  say "## core $core"
  for run in a b; do
    packs="$out/$run"
    defs=()
    if [ "$core" = m0 ]; then
      packs="$out/$run-small"
      defs=(FIRMWARE_DEFS="-DBENCH_MAX_BYTES=4096u -DBENCH_PAINT_BYTES=2048")
    fi
    make_device "$core" "$out/$core-$run" "$packs" PROGRAM=bench "${defs[@]}" \
      QEMU_TIMEOUT="${QEMU_TIMEOUT:-240}" run >"$out/$core-$run.txt" 2>&1 || {
      cat "$out/$core-$run.txt" >&2
      echo "$0: the benchmark firmware ($core, $run) failed" >&2
      exit 1
    }
    tee -a "$report" <"$out/$core-$run.txt"
  done
done

# Code size per switch configuration: the reader with every public call
# kept and nothing else (tests/device/Makefile, target size).
say "## reader size per configuration (.text / .rodata bytes, every public call kept)"
for core in m0 m4; do
  for config in all NO_LZ4 NO_RLE NO_CACHE NO_JPEG; do
    args=()
    [ "$config" = all ] || args=("PAKMORA_READER_$config=1")
    o="$out/size-$core-$config"
    make_device "$core" "$o" "$out/a-small" CHECK_FLAGS= "${args[@]}" size >"$o.txt"
    line=$(grep -E '^reader (with the LZ4 decoder )?\.text' "$o.txt" | tail -n 1)
    say "size $core $config: ${line#reader }"
  done
done

# A device build of the reader holds no writable data: nothing in .data or
# .bss, no relocated tables (.data.rel*, .got), and it is no -fPIC build.
o="$out/size-m4-all"
bad=$(for f in "$o"/reader/src/*/*.o; do
  arm-none-eabi-size -A "$f" | awk -v f="${f##*/}" \
    '$1 ~ /^\.(data|bss|got)/ && $2 > 0 { print f ": " $1 " " $2 }'
done)
if [ -z "$bad" ]; then
  say "sections: no .data, .bss or relocated tables in the reader's objects [PASS]"
else
  say "sections: writable data in the reader's objects [over]: $(echo $bad)"
fi


# The summary for docs/device.md: per core, the worst ratio of each kind
# (over every size and pixel size) and the single figures.
summary="$out/summary.md"
awk '
  function ratio(line) { return match(line, /ratio [0-9.]+/) ? substr(line, RSTART + 6, RLENGTH - 6) + 0 : -1 }
  function worst(key, line,   r) { r = ratio(line); if (r > v[core, key]) v[core, key] = r }
  /^## core / { core = $3; cores[++n] = core; next }
  /^bench raw whole read 32x32 .*ratio/ { worst("raw32", $0) }
  /^bench raw whole read 480x272 .*ratio/ { worst("raw480", $0) }
  /^bench lz4 whole read .*LZ4_decompress_safe/ { worst("lz4lib", $0) }
  /^bench lz4 whole read .*own block decoder/ { worst("lz4own", $0) }
  /^bench own block decoder/ { worst("own", $0) }
  /^bench lz4 tiles / { worst("tlz4", $0) }
  /^bench rle tiles / { worst("trle", $0) }
  /^bench rle decoder / { worst("rle", $0) }
  /^bench open \+ find the last of 1000 / { match($0, /[0-9.]+ per entry scanned/); f[core] = substr($0, RSTART, RLENGTH - 18)
    match($0, /\(the first entry: [0-9]+\)/); ff[core] = substr($0, RSTART + 18, RLENGTH - 19)
    match($0, /input: [0-9]+ callbacks/); cb[core] = substr($0, RSTART + 7, RLENGTH - 17) }
  /^bench lz4 rectangle 32x32 at the top of 480x272/ { match($0, /[0-9.]+% of a whole/); p = substr($0, RSTART, RLENGTH - 11) + 0; if (p > rect[core]) rect[core] = p }
  /^bench stack high-water mark/ { match($0, /read [0-9]+/); s = substr($0, RSTART + 5, RLENGTH - 5) + 0; if (s > sr[core]) sr[core] = s
    if (match($0, /inspector [0-9]+/)) sj[core] = substr($0, RSTART + 10, RLENGTH - 10) }
  function show(key) { return v[c, key] > 0 ? sprintf("%.2f", v[c, key]) : "-" }
  # A read against the bare decoder it calls: the own one where present.
  function lz4() { return v[c, "lz4own"] > 0 ? show("lz4own") : show("lz4lib") }
  END {
    print "| core | raw 32x32 vs memcpy (<= 1.25) | raw 480x272 vs memcpy (<= 1.05) | LZ4 whole vs the bare decoder it calls (<= 1.05) | own vs liblz4 decoder (<= 1.10) | LZ4 tiles vs bare (<= 1.15) | RLE tiles vs plain (<= 1.15) | RLE decoder vs plain (<= 1.00) | find in 1,000 entries: instr per entry scanned (<= 20) / open + find of the first | callbacks for a 1,000-entry table (16 KB) | 32x32 LZ4 rectangle of 480x272, % of the whole decode | stack: read / JPEG inspector (<= 512) |"
    print "|---|---|---|---|---|---|---|---|---|---|---|---|"
    for (i = 1; i <= n; ++i) { c = cores[i]
      printf "| %s | %s | %s | %s | %s | %s | %s | %s | %s / %s | %s | %s | %s / %s B |\n", c, show("raw32"), show("raw480"), lz4(), show("own"), show("tlz4"), show("trle"), show("rle"), f[c], ff[c], cb[c], rect[c] ? rect[c] : "-", sr[c], sj[c] ? sj[c] : "-" }
  }' "$report" >"$summary"
{
  echo "| configuration | Cortex-M0 .text / .rodata | Cortex-M4 .text / .rodata |"
  echo "|---|---|---|"
  for config in all NO_LZ4 NO_RLE NO_CACHE NO_JPEG; do
    m0=$(sed -n -E "s/^size m0 $config: .*\.text ([0-9]+) bytes, \.rodata ([0-9]+) bytes/\1 \/ \2/p" "$report")
    m4=$(sed -n -E "s/^size m4 $config: .*\.text ([0-9]+) bytes, \.rodata ([0-9]+) bytes/\1 \/ \2/p" "$report")
    echo "| ${config/#NO_/PAKMORA_READER_NO_} | $m0 | $m4 |"
  done
} >>"$summary.sizes"
echo >>"$summary"
cat "$summary.sizes" >>"$summary" && rm -f "$summary.sizes"
cat "$summary"
echo "device-bench: report in $report, summary in $summary"
