#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The installed package as a user meets it, in a temporary folder:
#  1. `cmake --install` of this build into a fresh prefix;
#  2. the project beside this script configured against it (with Make, and
#     with Ninja when there is one), built: the pack
#     rule runs, and the program reads an entry by its header constant
#     through pakmora::reader;
#  3. built again: no pack rule runs; one picture touched: it runs again,
#     rewrites none of its outputs and compiles nothing, and a file beside
#     the pack is left alone; one picture changed: the pack and the hash
#     header change, the names header keeps its time stamp when its bytes
#     are the same;
#  4. wrong calls of pakmora_add_pack refused at configure time;
#  5. the README's host example compiled with its pkg-config line, and as
#     the project's target linking pakmora::pakmora: both compress the raw
#     form of the pack back to the build's pack.
# Usage: run.sh BUILD_DIR [C_FLAGS]   (C_FLAGS: for sanitizer builds)
set -euo pipefail
build=$(cd "$1" && pwd)
flags=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/pakmora-consumer.XXXXXX")
trap 'rm -rf "$work"' EXIT
log() { printf 'consumer: %s\n' "$*"; }
die() { printf 'consumer: FAILED: %s\n' "$*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log"
# What the package brings beside the code: the licence, the manual page and
# the shell completion.
for f in share/doc/pakmora/LICENSE share/doc/pakmora/CHANGELOG.md share/man/man1/pakmora.1 \
         share/bash-completion/completions/pakmora; do
  [ -s "$work/prefix/$f" ] || die "the install lacks $f"
done

src=$work/src
mkdir -p "$src/pictures"
cp "$here/CMakeLists.txt" "$here/main.c" "$here/host.cpp" "$here/pakmora.toml" "$src/"
icons=/usr/share/icons/Adwaita
cp "$icons/32x32/legacy/accessories-dictionary-symbolic.symbolic.png" "$src/pictures/dictionary.png"
cp "$icons/16x16/legacy/accessories-calculator-symbolic.symbolic.png" "$src/pictures/icon-calc.png"
cp "$icons/16x16/legacy/applets-screenshooter-symbolic.symbolic.png" "$src/pictures/icon-shot.png"

build_once() {  # $1: log name; prints the log on failure
  cmake --build "$b" >"$work/$1.log" 2>&1 || { cat "$work/$1.log"; die "build ($1)"; }
}
pack_rule_ran() { grep -q 'Building pack assets.pack' "$work/$1.log"; }

generators=("Unix Makefiles")
command -v ninja >/dev/null && generators+=(Ninja)  # Ninja reads depfiles its own way
for generator in "${generators[@]}"; do
  b=$work/b
  rm -rf "$b"
  cmake -G "$generator" -S "$src" -B "$b" -DCMAKE_PREFIX_PATH="$work/prefix" \
    -DCMAKE_BUILD_TYPE=Debug ${flags:+"-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags"} \
    ${flags:+"-DCMAKE_EXE_LINKER_FLAGS=$flags"} >"$work/configure.log" ||
    { cat "$work/configure.log"; die "configure ($generator)"; }

  build_once first
  pack_rule_ran first || { cat "$work/first.log"; die "$generator: the first build ran no pack rule"; }
  grep -q '#define ASSETS_LOGO 0' "$b/packs/assets.h" || die "no ASSETS_LOGO in the header"
  "$b/show_entry" >/dev/null || die "show_entry"
  grep -q 'ASSETS_PACK_HASH UINT64_C' "$b/packs/assets.h" && die "the names header holds the hash"
  "$work/prefix/bin/pakmora" verify -q --hash "$b/packs/assets_hash.h" "$b/packs/assets.pack" ||
    die "verify --hash"

  echo keep >"$b/packs/notes.txt"
  build_once second
  if pack_rule_ran second || grep -q 'Linking' "$work/second.log"; then
    cat "$work/second.log"
    die "$generator: the second build did work"
  fi

  stamps() { stat -c '%n %Y.%y' "$b"/packs/assets* "$b/CMakeFiles/show_entry.dir/main.c.o"; }
  before=$(stamps)
  sleep 1  # time stamps a second apart, whatever the file system keeps
  touch "$src/pictures/icon-shot.png"
  build_once third
  pack_rule_ran third || { cat "$work/third.log"; die "$generator: a touched picture did not rerun the pack rule"; }
  if grep -q -E 'Building C|Linking' "$work/third.log"; then
    cat "$work/third.log"
    die "$generator: a picture touched but not changed compiled code"
  fi
  [ "$(stamps)" = "$before" ] || die "$generator: an output of the same bytes was rewritten"
  [ "$(cat "$b/packs/notes.txt")" = keep ] || die "a file beside the pack was touched"
  build_once fourth
  pack_rule_ran fourth && { cat "$work/fourth.log"; die "$generator: the rule ran again after the touch"; }

  # A changed picture (alpha is kept in the logo's type): a new pack and
  # hash; the program builds with them.
  cp "$src/pictures/dictionary.png" "$work/logo.png"
  cp "$icons/32x32/legacy/accessories-text-editor-symbolic.symbolic.png" "$src/pictures/dictionary.png"
  old_hash=$(grep "_PACK_HASH UINT64_C" "$b/packs/assets_hash.h")
  build_once fifth
  [ "$(grep "_PACK_HASH UINT64_C" "$b/packs/assets_hash.h")" != "$old_hash" ] ||
    die "$generator: a changed picture left the hash header as it was"
  "$b/show_entry" >/dev/null || die "show_entry after the rebuild"
  "$work/prefix/bin/pakmora" verify -q --hash "$b/packs/assets_hash.h" "$b/packs/assets.pack" ||
    die "verify --hash after the change"
  cp "$work/logo.png" "$src/pictures/dictionary.png"
  log "$generator: pack rule ran, was skipped, ran after a touch rewriting nothing, after a change"
done

# A call that is wrong stops the configure step with a line that says why.
bad=$work/bad
mkdir -p "$bad"
while IFS='|' read -r call says; do
  printf 'cmake_minimum_required(VERSION 3.16)\nproject(bad NONE)\nfind_package(pakmora 2 REQUIRED)\n%s\n' \
    "$call" >"$bad/CMakeLists.txt"
  if cmake -S "$bad" -B "$bad/b" -DCMAKE_PREFIX_PATH="$work/prefix" >"$work/bad.log" 2>&1; then
    die "configured: $call"
  fi
  grep -q "$says" "$work/bad.log" || { cat "$work/bad.log"; die "no '$says' for: $call"; }
  rm -rf "$bad/b"
done <<'CALLS'
pakmora_add_pack(TARGET t OUTPUT t.pack)|MANIFEST is needed
pakmora_add_pack(TARGET t OUTPUT t.pack MANIFEST m.toml MAX_BYTES 1k)|MAX_BYTES takes a number
pakmora_add_pack(TARGET t OUTPUT t.pack MANIFEST m.toml PREFIX UI)|PREFIX and HASH_HEADER need HEADER
pakmora_add_pack(TARGET t OUTPUT t.pack MANIFEST m.toml HASH_HEADER h.h)|PREFIX and HASH_HEADER need HEADER
pakmora_add_pack(TARGET t OUTPUT t.pack MANIFEST m.toml HEADER t.h HASH_HEADER x/t.h)|need names of their own
pakmora_add_pack(TARGET t OUTPUT t.pack MANIFEST m.toml COLOUR red)|unknown arguments
CALLS
log "wrong calls: refused at configure time"

# The README's host example, as written, against the prefix.
export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig"
grep -q 'Requires.private: liblz4' "$PKG_CONFIG_PATH/pakmora.pc" || die "pakmora.pc lacks liblz4"
static=""  # a static libpakmora brings liblz4 and the thread library along
[ -e "$work/prefix/lib/libpakmora.so" ] || static=--static
# shellcheck disable=SC2046
c++ -std=c++17 $flags "$here/host.cpp" $(pkg-config $static --cflags --libs pakmora) \
  -Wl,-rpath,"$(pkg-config --variable=libdir pakmora)" -o "$work/host"
"$work/prefix/bin/pakmora" decompress -q "$work/b/packs/assets.pack" "$work/raw.pack"
for host in "$work/host" "$work/b/host"; do
  rm -f "$work/again.pack"
  "$host" "$work/raw.pack" "$work/again.pack" 2>/dev/null || die "$host"
  cmp -s "$work/again.pack" "$work/b/packs/assets.pack" || die "$host: its pack differs from the build's"
done
log "host example: built with pkg-config and with CMake, ran from the prefix"
