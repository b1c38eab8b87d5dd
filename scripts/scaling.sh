#!/bin/sh
# SPDX-License-Identifier: MIT
# Worker scaling of the command-line tool, in one run: compression and
# decompression of a few packs with 1, 2, 4, 8 and every core, each count's
# time next to one worker's, best of REPS (default 3) runs taken in turns.
#
#   scripts/scaling.sh BUILD_DIR [FOLDER]
set -eu
build=$1
dir=${2:-$build/scaling}
reps=${REPS:-3}
cli=$(find "$build" -name pakmora -type f -path '*cli*' | head -n 1)
mkpack=$(find "$build" -name pakmora-mkpack -type f | head -n 1)
mkdir -p "$dir"
[ -f "$dir/wall.pack" ] || "$mkpack" --large 16 --large-size 800x480 --tiled 2 --tile 64x64 "$dir/wall.pack" >/dev/null
[ -f "$dir/icons.pack" ] || "$mkpack" --count 2000 "$dir/icons.pack" >/dev/null
[ -f "$dir/large-t2.pack" ] || "$mkpack" --large 4 --tiled 2 "$dir/large-t2.pack" >/dev/null
cores=$(nproc)
now() { date +%s.%N; }
best() { # op in out jobs -> best seconds
  b=999
  for _ in $(seq "$reps"); do
    t0=$(now); "$cli" "$1" -q -f -j "$4" "$2" "$3"; t1=$(now)
    b=$(echo "$t1 $t0 $b" | awk '{d=$1-$2; print (d<$3)?d:$3}')
  done
  echo "$b"
}
echo "cores $cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
for pack in wall icons large-t2; do
  in=$dir/$pack.pack
  "$cli" compress -q -f "$in" "$dir/$pack.z"
  for op in compress decompress; do
    if [ $op = compress ]; then src=$in; else src=$dir/$pack.z; fi
    one=$(best $op "$src" "$dir/$pack.out" 1)
    line="$pack $op 1:${one}s"
    for n in 2 4 8 $cores; do
      t=$(best $op "$src" "$dir/$pack.out" $n)
      line="$line $n:$(echo "$one $t" | awk '{printf "%.2fx", $1/$2}')"
    done
    echo "$line"
  done
done
