#!/usr/bin/env bash
# The whole road on sample packs made from the machine's icons: list,
# compress, decompress and verify, for an untiled and a tiled pack.
set -euo pipefail
build=${1:-build}
pakmora="$build/tools/cli/pakmora"
mkpack="$build/tools/packmaker/pakmora-mkpack"
out=demo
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
step "done: the packs are in $out/"
