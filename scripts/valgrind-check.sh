#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The command-line tool's whole road under valgrind's memcheck: list,
# compress, decompress and verify on small sample packs (icons untiled and
# tiled with each tile method, and the synthetic test pictures), with one
# worker and with several, then a few failing jobs; unpack and build.  Fails on any memory
# error and on any definite or indirect leak.
#
#   scripts/valgrind-check.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: scripts/valgrind-check.sh BUILD_DIR}
pakmora="$build/tools/cli/pakmora"
mkpack="$build/tools/packmaker/pakmora-mkpack"
for tool in "$pakmora" "$mkpack"; do
  [ -x "$tool" ] || { echo "valgrind-check: $tool not built" >&2; exit 1; }
done
command -v valgrind >/dev/null || { echo "valgrind-check: valgrind is not installed" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/pakmora-valgrind-XXXXXX")
trap 'rm -rf "$work"' EXIT

# A memcheck finding exits 99, so that it is told apart from a job that fails
# on purpose (exit 1).
memcheck=(valgrind --tool=memcheck -q --error-exitcode=99 --leak-check=full
          --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect
          --child-silent-after-fork=yes)
# Each run appends a line to $log.runs, each failure to $log.fails: blocks of
# runs go on side by side, each with a log of its own.
log="$work/main"

# check EXPECTED_STATUS ARGS...: runs the tool under memcheck.
check() {
  local want=$1 got=0
  shift
  echo >>"$log.runs"
  "${memcheck[@]}" "$pakmora" -q "$@" >"$log.stdout" 2>"$log.stderr" || got=$?
  if [ "$got" -ne "$want" ]; then
    echo >>"$log.fails"
    { echo "valgrind-check: FAILED (exit $got, wanted $want): pakmora -q $*"
      sed 's/^/  /' "$log.stderr"; } >&2
  fi
}

icons=()
[ -d /usr/share/icons/Adwaita ] && icons=(--count 8 --jpegs 1)
if [ ${#icons[@]} -gt 0 ]; then
  "$mkpack" "${icons[@]}" "$work/icons.pack" >/dev/null
  for method in 1 2 3; do
    "$mkpack" "${icons[@]}" --tiled "$method" --tile 16x16 "$work/icons-t$method.pack" >/dev/null
  done
else
  echo "valgrind-check: no icon theme; synthetic packs only" >&2
fi
"$mkpack" --synthetic "$work/synthetic.pack" >/dev/null
"$mkpack" --synthetic --tiled 1 "$work/synthetic-t1.pack" >/dev/null

# Worker counts: one, and several when the tool takes -j (after the command).
jobs=("")
if "$pakmora" --help | grep -q -- '--jobs'; then jobs=("-j 1" "-j 3"); fi

start=$SECONDS
# The packs' runs side by side (memcheck is slow and single-threaded).
for pack in "$work"/*.pack; do
  name=$(basename "$pack" .pack)
  (
  log="$work/$name"
  check 0 list "$pack"
  check 0 list "$pack" -f -o "$work/$name.txt"
  for j in "${jobs[@]}"; do
    # shellcheck disable=SC2086  # $j is empty or two words
    {
      check 0 compress $j -f "$pack" "$work/$name.z"
      check 0 decompress $j -f "$work/$name.z" "$work/$name.back"
      check 0 verify $j "$pack"
    }
  done
  check 0 list "$work/$name.z"
  ) &
done
wait

# Failing jobs free what they took too: a compressed pack cut short, a
# missing input, an output that cannot be written.
head -c 300 "$work/synthetic.z" >"$work/cut.z"
for j in "${jobs[@]}"; do
  # shellcheck disable=SC2086
  {
    check 1 decompress $j -f "$work/cut.z" "$work/cut.back"
    check 1 compress $j "$work/absent.pack" "$work/absent.z"
    check 1 compress $j -f "$work/synthetic.pack" /dev/full
  }
done

# The builder: unpack and build again (compressed, the raw pack kept and
# compared), and a manifest that fails.
if "$pakmora" --help | grep -q '  build '; then
  for name in synthetic synthetic-t1; do
    check 0 unpack "$work/$name.pack" -o "$work/$name.un"
    check 0 build "$work/$name.un" -o "$work/$name.re" --compress --raw-out "$work/$name.re.raw"
    if ! cmp -s "$work/$name.pack" "$work/$name.re.raw"; then
      echo >>"$log.fails"
      echo "valgrind-check: FAILED: unpack and build of $name.pack gave other bytes" >&2
    fi
  done
  printf '[[picture]]\nfile = "*.png"\ntyep = 1\n' >"$work/bad.toml"
  check 2 build "$work/bad.toml" -o "$work/bad.pack"
fi

count() { local n=0 f; for f in "$work"/*."$1"; do [ -f "$f" ] && n=$((n + $(wc -l <"$f"))); done; echo "$n"; }
runs=$(count runs)
failures=$(count fails)
echo "valgrind-check: $runs runs under memcheck, $failures failed, $((SECONDS - start)) s"
[ "$failures" -eq 0 ]
