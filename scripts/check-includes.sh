#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Usage: scripts/check-includes.sh [ROOT]
#
# The programs beside the library use it only through its installed public
# headers, and the pack builder only through its declared interface:
#  - tools/cli, tools/packmaker and python/src include, in quotes, only the
#    headers of include/, their own folder's, and tools/builder/builder.h;
#  - tools/builder includes only include/ and its own folder;
#  - no CMakeLists.txt under tools/ or python/ adds the library's src/ to an
#    include path.
# Prints each breach and exits 1 when there is one.
set -euo pipefail
root=$(cd "${1:-$(dirname "$0")/..}" && pwd)
cd "$root"
bad=0

check_folder() { # FOLDER ALLOWED_EXTRA...
  local dir=$1
  shift
  local f name
  while IFS= read -r f; do
    while IFS= read -r name; do
      [ -f "include/$name" ] && continue
      [ -f "$dir/$name" ] && continue
      local ok=0 extra
      for extra in "$@"; do [ "$name" = "$extra" ] && ok=1; done
      [ $ok -eq 1 ] && continue
      echo "$f includes \"$name\", which is no public header" >&2
      bad=1
    done < <(sed -n -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/p' "$f")
  done < <(find "$dir" -maxdepth 1 -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) | sort)
}

check_folder tools/cli builder.h
check_folder tools/packmaker builder.h
check_folder python/src builder.h
check_folder tools/builder

while IFS= read -r f; do
  if grep -n -E '((PROJECT|CMAKE|pakmora)_SOURCE_DIR\}|\.\.)/src([/ )]|$)' "$f" >&2; then
    echo "$f puts the library's src/ on an include path" >&2
    bad=1
  fi
done < <(find tools python -name CMakeLists.txt | sort)

[ $bad -eq 0 ] && echo "includes: every tool and the binding use public headers only"
exit $bad
