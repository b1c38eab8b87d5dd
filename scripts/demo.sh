#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The whole road on sample packs made from the machine's icons: list,
# compress, decompress and verify, for an untiled and a tiled pack; then a
# pack built from a manifest over the icons with pakmora build, unpacked and
# built again to the same bytes, and its preview page.
#
#   scripts/demo.sh [--build] [BUILD_DIR]   (default build)
#
# --build configures and builds BUILD_DIR first (make demo does), its output
# in BUILD_DIR/demo-build.log and shown only when the build fails.  V=1 shows
# the build as it runs and every command of the demo.  JOBS and CMAKE_FLAGS
# are the build's, as for make.
set -euo pipefail
make_it=0
if [ "${1:-}" = --build ]; then make_it=1; shift; fi
build=${1:-build}
verbose=${V:-0}
pakmora="$build/tools/cli/pakmora"
mkpack="$build/tools/packmaker/pakmora-mkpack"
out=demo

if [ "$make_it" = 1 ]; then
  # shellcheck disable=SC2086  # CMAKE_FLAGS is a list of flags
  configure=(cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo ${CMAKE_FLAGS:-})
  compile=(cmake --build "$build" -j "${JOBS:-2}")
  if [ "$verbose" = 1 ]; then
    "${configure[@]}"
    "${compile[@]}"
  else
    log="$build/demo-build.log"
    mkdir -p "$build"
    echo "building pakmora in $build/ (log: $log; V=1 shows it)"
    # make's own folder lines stay out of the log too.
    if ! { "${configure[@]}" && MAKEFLAGS="${MAKEFLAGS:-} --no-print-directory" "${compile[@]}"; } \
      >"$log" 2>&1; then
      tail -n 30 "$log" >&2
      echo "demo: the build failed; all of it is in $log" >&2
      exit 1
    fi
  fi
fi
[ -x "$pakmora" ] && [ -x "$mkpack" ] ||
  { echo "demo: no $pakmora or $mkpack: build with the tool first (make demo does)" >&2; exit 1; }
[ "$verbose" = 1 ] && set -x
rm -rf "$out"
mkdir -p "$out"

step() { printf '\n== %s\n' "$*"; }

step "making sample packs from the icons in /usr/share/icons/Adwaita"
"$mkpack" "$out/icons.pack"
"$mkpack" --tiled 2 --tile 32x32 "$out/icons-tiled.pack"
ls -l "$out"

for pack in icons icons-tiled; do
  step "$pack.pack: listing (first lines)"
  "$pakmora" list "$out/$pack.pack" | head -n 6
  step "$pack.pack: compress, decompress"
  "$pakmora" compress "$out/$pack.pack" "$out/$pack.z.pack"
  "$pakmora" decompress "$out/$pack.z.pack" "$out/$pack.back.pack"
  "$pakmora" list "$out/$pack.z.pack" -o "$out/$pack.z.txt"
  echo "listing of the compressed pack: $out/$pack.z.txt"
  step "$pack.pack: verify"
  "$pakmora" verify "$out/$pack.pack"
done
step "pakmora build: a manifest over some 32x32 icons, compressed and tiled"
icons=/usr/share/icons/Adwaita/32x32
mkdir -p "$out/project/devices" "$out/project/places"
cp "$icons"/devices/{computer,printer,input-gaming,media-optical}.png "$out/project/devices/"
cp "$icons"/places/{folder,folder-documents,folder-download,user-home,user-trash}.png \
  "$out/project/places/"
cat >"$out/project/pakmora.toml" <<MANIFEST
[pack]
tiled = "rle"

[layouts]
1 = "rgb565"
32 = "rgb565a8"

[[picture]]
file = "devices/*.png"
type = 32
tile = "32x16"

[[picture]]
file = "places/*.png"
type = 1
alpha = "flatten"
dither = "bayer4"
names = { "folder-documents.png" = "fold-doc", "folder-download.png" = "fold-dl" }
MANIFEST
"$pakmora" build "$out/project" -o "$out/project.pack" --compress --raw-out "$out/project.raw" |
  head -n 8
step "pakmora unpack, then build again: the same raw pack"
"$pakmora" unpack "$out/project.raw" -o "$out/project-back"
"$pakmora" build "$out/project-back" -o "$out/project-back.raw" -q
cmp "$out/project.raw" "$out/project-back.raw" && echo "identical: $out/project-back.raw"
step "pakmora unpack of the compressed pack: a raw pack that compresses back to it"
"$pakmora" unpack "$out/project.pack" -o "$out/project-z-back" -q
"$pakmora" build "$out/project-z-back" -o "$out/project-z-back.pack" --compress -q
cmp "$out/project.pack" "$out/project-z-back.pack" && echo "identical: $out/project-z-back.pack"
"$pakmora" preview "$out/project.pack" -o "$out/project-preview" -q \
  --layouts "$out/project/pakmora.toml"
{ set +x; } 2>/dev/null
step "done"
echo "made: two sample packs and a pack built from icons, each compressed, decompressed and checked, in $out/"
echo "look: $PWD/$out/project-preview/index.html shows every picture of $out/project.pack"
echo "more: the listings $out/icons.z.txt and $out/icons-tiled.z.txt; V=1 shows each command as it runs"
