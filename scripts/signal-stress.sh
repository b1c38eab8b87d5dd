#!/bin/sh
# SPDX-License-Identifier: MIT
# The signal tests again and again under load: a rare moment in which a
# signal finds a file that is not registered for removal, or a cleanup that
# hangs, shows in a few hundred runs where one run would not show it.  Not
# part of make test.
#
#   scripts/signal-stress.sh BUILD_DIR [RUNS] [AT_ONCE]
#
# RUNS (default 300) runs of the signal tests, AT_ONCE (default 4) at a time,
# beside BUSY (default 2) busy loops: the runs themselves load the machine
# too.  Prints the failures and the count; exit status 1 when any run
# failed.
set -eu
build=$1
runs=${2:-300}
at_once=${3:-4}
tests=$build/tests/pakmora_tests
filter=${FILTER:-CliOutputs.SignalsLeaveNothingBehind:FileSafety.SignalsAtRandomTimesIntoAParallelPreview:FileSafety.SignalsDuringUnpackLeaveNothing}
[ -x "$tests" ] || { echo "no $tests: build with -DPAKMORA_TESTS=ON" >&2; exit 2; }
logs=$(mktemp -d "${TMPDIR:-/tmp}/signal-stress.XXXXXX")

# The load: busy loops beside the runs.
busy=${BUSY:-2}
pids=
i=0
while [ $i -lt $busy ]; do
  sh -c 'while :; do :; done' &
  pids="$pids $!"
  i=$((i + 1))
done
trap 'kill $pids 2>/dev/null || true' EXIT
trap 'exit 130' INT TERM

one() { # run number
  if timeout -s KILL 300 "$tests" --gtest_filter="$filter" >"$logs/$1.log" 2>&1; then
    rm -f "$logs/$1.log"
  else
    echo "run $1 failed: $logs/$1.log"
  fi
}

n=0
while [ $n -lt "$runs" ]; do
  batch=
  k=0
  while [ $k -lt "$at_once" ] && [ $n -lt "$runs" ]; do
    n=$((n + 1))
    one $n &
    batch="$batch $!"
    k=$((k + 1))
  done
  for p in $batch; do wait "$p" || true; done
done
failed=$(ls "$logs" | wc -l)
echo "$runs runs of $filter, $at_once at a time beside $busy busy loops: $failed failed"
[ "$failed" -eq 0 ] && rmdir "$logs"
[ "$failed" -eq 0 ]
