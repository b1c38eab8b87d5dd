#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Usage: scripts/make-single-file.sh OUTDIR
#
# Writes the pack reader as two files for IDE projects that copy sources:
# OUTDIR/pakmora_reader.h (the public headers: reader, JPEG marker reader,
# format layer when present) and OUTDIR/pakmora_reader.c (every C source of
# src/format/ and src/reader/: the reader, the JPEG marker reader, the LZ4
# block decoder, with their internal headers).  Add the .c to the project,
# put OUTDIR on the include path; the switches of docs/device.md apply as
# they do to the sources.  Quoted includes are inlined once each; system
# includes stay; file-local names that two sources share are kept apart.  Each piece starts with a #line naming its source, so the
# compiler's messages and the debugger point at the original files.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 OUTDIR" >&2; exit 2; }
repo=$(cd "$(dirname "$0")/.." && pwd)
out=$1
mkdir -p "$out"

declare -A seen=()

# resolve NAME DIR: the file a quoted include names, looked for beside the
# including file, then in include/ and src/ (the build's include path).
resolve() {
  local d
  for d in "$2" "$repo/include" "$repo/src"; do
    [ -f "$d/$1" ] && { (cd "$(dirname "$d/$1")" && printf '%s/%s\n' "$(pwd)" "$(basename "$1")"); return 0; }
  done
  return 1
}

# emit FILE: FILE with each quoted include replaced by that file (once).
emit() {
  local file=$1 dir line name target n=0
  dir=$(dirname "$file")
  seen[$file]=1
  printf '#line 1 "%s"\n' "${file#"$repo"/}"
  while IFS= read -r line || [ -n "$line" ]; do
    n=$((n + 1))
    if [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
      name=${BASH_REMATCH[1]}
      if target=$(resolve "$name" "$dir"); then
        if [ -z "${seen[$target]:-}" ]; then
          emit "$target"
          printf '#line %d "%s"\n' $((n + 1)) "${file#"$repo"/}"
        else
          printf '\n' # inlined before: the line stays, empty
        fi
        continue
      fi
    fi
    printf '%s\n' "$line"
  done <"$file"
}

banner() {
  printf '/* %s -- the pakmora pack reader in one file, made by\n' "$1"
  printf ' * scripts/make-single-file.sh from the sources of pakmora %s.\n' "$version"
  printf ' * Edit the sources, not this file. */\n'
}
version=$(sed -n -E 's/^#define PAKMORA_VERSION_(MAJOR|MINOR|PATCH) ([0-9]+).*/\2/p' \
  "$repo/include/pakmora.h" | paste -sd.)

headers=("$repo/include/pakmora_reader.h")
[ -f "$repo/include/pakmora_format.h" ] && headers+=("$repo/include/pakmora_format.h")
headers+=("$repo/include/pakmora_jpeg.h")
sources=()
for f in "$repo"/src/format/*.c "$repo"/src/reader/*.c; do
  [ -f "$f" ] && sources+=("$f")
done

tmp_h=$(mktemp "$out/.pakmora_reader.h.XXXXXX")
tmp_c=$(mktemp "$out/.pakmora_reader.c.XXXXXX")
trap 'rm -f "$tmp_h" "$tmp_c"' EXIT
{
  banner pakmora_reader.h
  printf '#ifndef PAKMORA_READER_SINGLE_H\n#define PAKMORA_READER_SINGLE_H\n'
  for h in "${headers[@]}"; do
    [ -n "${seen[$h]:-}" ] || emit "$h"
  done
  printf '#endif /* PAKMORA_READER_SINGLE_H */\n'
} >"$tmp_h"
# File-local names (static functions and objects) that more than one source
# defines would clash in one translation unit: within each source they are
# renamed by a macro to NAME_FILE (reader.c's clear_info: clear_info_reader).
statics_of() {
  sed -n -E 's/^static [^=;(]*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*) *(\(|\[|=|;).*/\1/p' "$1" | sort -u
}
clashing=$(for c in "${sources[@]}"; do statics_of "$c"; done | sort | uniq -d)
{
  banner pakmora_reader.c
  printf '#include "pakmora_reader.h"\n'
  for c in "${sources[@]}"; do
    base=$(basename "$c" .c)
    renamed=$(comm -12 <(statics_of "$c") <(printf '%s\n' $clashing | sort))
    for name in $renamed; do printf '#define %s %s_%s\n' "$name" "$name" "$base"; done
    emit "$c"
    for name in $renamed; do printf '#undef %s\n' "$name"; done
  done
} >"$tmp_c"
mv "$tmp_h" "$out/pakmora_reader.h"
mv "$tmp_c" "$out/pakmora_reader.c"
trap - EXIT
