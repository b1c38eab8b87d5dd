#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs every libFuzzer target for a bounded time under AddressSanitizer and
# UndefinedBehaviorSanitizer, and fails on any finding.
#
#   scripts/fuzz-run.sh [SECONDS]      (default 20 seconds per target)
#
# Settings from the environment:
#   FUZZ_BUILD    build directory (default: build-fuzz in the repository)
#   FUZZ_JOBS     targets run at once (default 2)
#   FUZZ_TARGETS  space-separated names to run (default: every fuzz/fuzz_*.cpp)
#   FUZZ_NICE     niceness of the fuzzers (default 0)
#
# Each target gets a -max_len that fits its real inputs (max_len_of below).
#
# Builds the fuzzers with clang 14 when needed (installing it when missing).
# Each target starts from a fresh copy of its seed corpus inside the build
# directory, so the repository is never written; what a run finds is left in
# BUILD/fuzz-run/TARGET/ (log, corpus, crash-* files, and tmp/, the
# target's scratch files).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
build=${FUZZ_BUILD:-$root/build-fuzz}
jobs=${FUZZ_JOBS:-2}
case "$seconds" in '' | *[!0-9]*) echo "usage: $0 [SECONDS]" >&2; exit 2 ;; esac

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
if ! command -v clang++-14 >/dev/null || ! installed libclang-rt-14-dev; then
  echo "installing clang-14 and libclang-rt-14-dev"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang-14 libclang-rt-14-dev
fi

if [ -n "${FUZZ_TARGETS:-}" ]; then
  read -r -a targets <<<"$FUZZ_TARGETS"
else
  targets=()
  for f in "$root"/fuzz/fuzz_*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPAKMORA_FUZZ=ON -DPAKMORA_SANITIZE=ON >/dev/null
fi
cmake --build "$build" -j "$jobs" --target "${targets[@]}" >/dev/null

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

# The largest input each target is given: what its real inputs need (packs
# of a few pictures, picture files, manifests, command lines), well above
# what the seeds hold.  Unknown targets get 64 KiB.
max_len_of() {
  case "$1" in
    fuzz_cli_parsers) echo 4096 ;;
    fuzz_pack_round_trip) echo 8192 ;;
    fuzz_rle | fuzz_manifest | fuzz_manifest_files) echo 16384 ;;
    *) echo 65536 ;;
  esac
}

# Options of a target's own.  The slow targets (a few jobs or commands per
# input) try inputs up to -max_len at once: libFuzzer's growing length
# limit never lets them past a few hundred bytes in a run.  The command
# functions print what a user sees, which the fuzzer's log does without.
extra_of() {
  case "$1" in
    fuzz_pack_round_trip | fuzz_job_api) echo "-len_control=0" ;;
    fuzz_cli_commands) echo "-len_control=0 -close_fd_mask=1" ;;
  esac
}

run_one() {
  local t=$1 dir="$build/fuzz-run/$1"
  rm -rf "$dir"
  mkdir -p "$dir/corpus" "$dir/tmp"
  cp "$root/fuzz/corpus/$t/"* "$dir/corpus/" 2>/dev/null || true
  local rc=0
  # shellcheck disable=SC2046
  (cd "$dir" && TMPDIR="$dir/tmp" nice -n "${FUZZ_NICE:-0}" "$build/fuzz/$t" \
    -dict="$root/fuzz/pakmora.dict" -max_total_time="$seconds" -max_len="$(max_len_of "$t")" \
    $(extra_of "$t") -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$dir/" \
    corpus >"$dir/log" 2>&1) || rc=$?
  echo "$rc" >"$dir/rc"
}

running=0
for t in "${targets[@]}"; do
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

status=0
printf '%-24s %12s %10s %8s %8s %7s  %s\n' target executions exec/s cov ft corpus result
for t in "${targets[@]}"; do
  dir="$build/fuzz-run/$t"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$dir/log" | tail -1)
  last=$(grep -E '^#[0-9]+.*cov: ' "$dir/log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corp=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$last")
  result=ok
  rc=$(cat "$dir/rc" 2>/dev/null || echo "no status")
  if [ "$rc" != 0 ]; then
    status=1
    found=$(ls "$dir" | grep -E '^(crash|leak|timeout|oom|slow-unit)-' | head -1 || true)
    result="FAILED (${found:-exit $rc}; see $dir/log)"
  fi
  printf '%-24s %12s %10s %8s %8s %7s  %s\n' "$t" "${execs:-?}" "${speed:-?}" "${cov:-?}" \
    "${ft:-?}" "${corp:-?}" "$result"
done
exit $status
