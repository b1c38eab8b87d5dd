#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Line coverage of src/ and tools/ reached by the fuzz corpora: every
# target's replay (fuzz/*_replay, the plain executables that run a corpus)
# built with clang's source-based coverage, run over its corpus, and the
# lines summed per folder.
#
#   scripts/fuzz-coverage.sh [CORPORA]
#
# CORPORA holds one folder per target: fuzz/corpus (the default, the seeds
# committed), or the build folder of a fuzz run (build-fuzz/fuzz-run), whose
# TARGET/corpus folders hold what the run grew.
#
# Settings from the environment:
#   COVERAGE_BUILD  build directory (default: build-coverage in the repository)
#   COVERAGE_JOBS   build jobs (default 6)
#   FUZZ_TARGETS    space-separated names (default: every fuzz/fuzz_*.cpp)
#
# Prints one line per folder (lines covered, lines, percent) and leaves the
# per-file table in BUILD/coverage/report.txt.  Needs clang-14 and llvm-14
# (scripts/install-deps.sh).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
corpora=${1:-$root/fuzz/corpus}
build=${COVERAGE_BUILD:-$root/build-coverage}
jobs=${COVERAGE_JOBS:-6}
corpora=$(cd "$corpora" && pwd)

if [ -n "${FUZZ_TARGETS:-}" ]; then
  read -r -a targets <<<"$FUZZ_TARGETS"
else
  targets=()
  for f in "$root"/fuzz/fuzz_*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi

flags="-fprofile-instr-generate -fcoverage-mapping"
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
    -DCMAKE_SHARED_LINKER_FLAGS="$flags" -DPAKMORA_CLI=ON -DPAKMORA_TESTS=ON >/dev/null
fi
replays=()
for t in "${targets[@]}"; do replays+=("${t}_replay"); done
cmake --build "$build" -j "$jobs" --target "${replays[@]}" >/dev/null

out=$build/coverage
rm -rf "$out"
mkdir -p "$out/tmp"
objects=()
for t in "${targets[@]}"; do
  corpus=$corpora/$t
  [ -d "$corpus/corpus" ] && corpus=$corpus/corpus
  if [ ! -d "$corpus" ]; then
    echo "no corpus for $t in $corpora" >&2
    continue
  fi
  bin=$build/fuzz/${t}_replay
  objects+=(-object "$bin")
  # A replay that stops on a finding still leaves its profile.
  (cd "$out/tmp" && TMPDIR="$out/tmp" LLVM_PROFILE_FILE="$out/$t-%p.profraw" \
    "$bin" "$corpus" >"$out/$t.log" 2>&1) || echo "$t: the replay failed (see $out/$t.log)" >&2
done
llvm-profdata-14 merge -sparse "$out"/*.profraw -o "$out/merged.profdata"
# The first object is given plainly, the rest with -object.
llvm-cov-14 report -instr-profile "$out/merged.profdata" "${objects[@]:1}" \
  "$root/src" "$root/tools" >"$out/report.txt"
llvm-cov-14 export -summary-only -instr-profile "$out/merged.profdata" "${objects[@]:1}" \
  "$root/src" "$root/tools" >"$out/summary.json"

python3 - "$root" "$out/summary.json" <<'EOF'
import json
import os
import sys

root, summary = sys.argv[1], sys.argv[2]
folders = {}
for data in json.load(open(summary))["data"]:
    for f in data["files"]:
        rel = os.path.relpath(f["filename"], root)
        parts = rel.split(os.sep)
        if parts[0] not in ("src", "tools"):
            continue
        lines = f["summary"]["lines"]
        for key in [parts[0]] + ([os.sep.join(parts[:2])] if len(parts) > 2 else []):
            c, n = folders.get(key, (0, 0))
            folders[key] = (c + lines["covered"], n + lines["count"])
print(f"{'folder':<20} {'covered':>8} {'lines':>8} {'percent':>8}")
for key in sorted(folders):
    c, n = folders[key]
    print(f"{key:<20} {c:>8} {n:>8} {100.0 * c / n if n else 0:>7.1f}%")
EOF
