#!/bin/sh
# SPDX-License-Identifier: MIT
# Captures what the seven members show a host (outputs, messages with their
# channel, statuses, last-error texts) over sample packs, the fuzz corpora and
# damaged variants, with 1, 2 and 8 workers; diff two captures to check that a
# change keeps them.
#
#   scripts/golden-corpus.sh BUILD_DIR CAPTURE_FILE
#
# GOLDEN_API=1 runs the jobs through the C job API instead of the class.  Its
# capture equals the class's but for the status lines of the "open" and
# "open-recompute" cases, which show the module-wide outcome: C jobs leave it
# alone, so there it is the one of the last class call.
#
# BUILD_DIR must hold pakmora-mkpack and pakmora_golden (tests enabled);
# MKPACK=PATH makes the sample packs with another build's sample maker, so that
# two builds are compared on the same packs.
set -eu
build=$1
capture=$2
root=$(cd "$(dirname "$0")/.." && pwd)
# Paths appear in messages: the same folder for every capture.
work=$root/build-golden-work
rm -rf "$work"
mkdir -p "$work/packs"
mkpack=${MKPACK:-$(find "$build" -name pakmora-mkpack -type f | head -n 1)}
golden=$(find "$build" -name pakmora_golden -type f | head -n 1)
p=$work/packs
"$mkpack" "$p/icons.pack" >/dev/null
"$mkpack" --size 48x48 --count 12 --jpegs 1 "$p/icons48.pack" >/dev/null
"$mkpack" --tiled 1 --tile 16x16 "$p/tiled-rle.pack" >/dev/null
"$mkpack" --tiled 2 --tile 32x32 "$p/tiled-lz4.pack" >/dev/null
"$mkpack" --tiled 3 "$p/tiled-raw.pack" >/dev/null
for m in 1 2 3; do "$mkpack" --synthetic --tiled $m "$p/synth$m.pack" >/dev/null; done
"$mkpack" --synthetic "$p/synth0.pack" >/dev/null
"$mkpack" --large 3 --large-size 800x480 --tiled 2 --tile 64x64 "$p/wall-lz4.pack" >/dev/null
"$mkpack" --large 2 --large-size 640x480 --tiled 1 --tile 64x64 "$p/wall-rle.pack" >/dev/null
"$mkpack" --large 2 --large-size 700x300 "$p/wall-whole.pack" >/dev/null
cd "$root"
"$golden" ${GOLDEN_API:+--api} "$work" "$p"/*.pack fuzz/corpus/*/* > "$capture"
echo "$(grep -c '^== ' "$capture") cases in $capture"
