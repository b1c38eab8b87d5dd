#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the include rules the library's folder READMEs state.
#
#   scripts/check-layers.sh [SRC]        (default: src/ beside this script)
#
# Each folder of SRC has a README.md with the lines
#
#   May include: a/, b/          (or "nothing")
#   Included by: c/, d/          (or "nothing"; folders of SRC only)
#
# A file of folder F may include its own folder, the public headers
# (include/) and the folders F may include; every folder that includes F must
# be named in F's "Included by".  Prints each broken rule and exits 1 when
# there is one.
set -euo pipefail
src=${1:-$(cd "$(dirname "$0")/../src" && pwd)}
status=0
broken() { echo "check-layers: $*"; status=1; }

# The folders named on a README's line "KEY: ...", one a line, without "/".
rule() {
  sed -n "s/^$2:[[:space:]]*//p" "$1" | head -n 1 | tr ',' '\n' |
    sed 's/[[:space:]]//g; s#/$##; s/\.$//' | grep -v -x -e '' -e nothing || true
}

folders=$(cd "$src" && for d in */; do echo "${d%/}"; done)
for f in $folders; do
  readme="$src/$f/README.md"
  if [ ! -f "$readme" ]; then
    broken "$f/ has no README.md"
    continue
  fi
  grep -q '^May include:' "$readme" || broken "$f/README.md has no 'May include:' line"
  grep -q '^Included by:' "$readme" || broken "$f/README.md has no 'Included by:' line"
done

for f in $folders; do
  readme="$src/$f/README.md"
  [ -f "$readme" ] || continue
  allowed=$(rule "$readme" 'May include')
  for g in $allowed; do
    [ -d "$src/$g" ] || broken "$f/README.md may include $g/, which is no folder"
  done
  # Every "folder/header" include of the folder's files.
  while IFS=: read -r file line target; do
    [ -n "$file" ] || continue
    g=${target%%/*}
    [ "$g" = "$f" ] && continue
    [ -d "$src/$g" ] || continue
    if ! printf '%s\n' $allowed | grep -q -x "$g"; then
      broken "${file#"$src"/}:$line includes $target; $f/README.md does not allow $g/"
    fi
    if ! rule "$src/$g/README.md" 'Included by' | grep -q -x "$f"; then
      broken "${file#"$src"/}:$line includes $target; $g/README.md does not name $f/ in 'Included by'"
    fi
  done < <(grep -n -o -E '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[a-z_]+/[^"]+"' \
             "$src/$f"/*.c "$src/$f"/*.cpp "$src/$f"/*.h 2>/dev/null |
           sed -E 's/^([^:]+):([0-9]+):.*"([^"]+)"/\1:\2:\3/')
  # Nothing named in "Included by" that does not include the folder.
  for g in $(rule "$readme" 'Included by'); do
    [ -d "$src/$g" ] || { broken "$f/README.md: 'Included by' names $g/, which is no folder"; continue; }
    if ! grep -q -E "^[[:space:]]*#[[:space:]]*include[[:space:]]+\"$f/" \
         "$src/$g"/*.c "$src/$g"/*.cpp "$src/$g"/*.h 2>/dev/null; then
      broken "$f/README.md: 'Included by' names $g/, which includes nothing of $f/"
    fi
  done
done
[ $status -eq 0 ] && echo "check-layers: the include rules of $(echo "$folders" | wc -w) folders hold"
exit $status
