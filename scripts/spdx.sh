#!/bin/sh
# SPDX-License-Identifier: MIT
# SPDX licence lines of the tracked source and build files.
#
#   scripts/spdx.sh --check   list the files without one; exit 1 when any
#   scripts/spdx.sh --add     give every such file one, in its comment form,
#                             on its first line (after a "#!" line)
#
# It works on the git repository of the current folder.
#
# Files: .c .h .cpp .py .pyi .sh .cmake .mk, CMakeLists.txt and Makefile,
# as `git ls-files` lists them (tests' sample data and generated files are
# not tracked under those names).
set -eu
LICENSE_ID=MIT
mode=${1:-}
case "$mode" in
  --check | --add) ;;
  *) echo "usage: scripts/spdx.sh --check | --add" >&2; exit 2 ;;
esac
# The repository of the current folder, as git itself takes it.
cd "$(git rev-parse --show-toplevel)"

# The comment form of a file's type.
comment_of() {
  case "$1" in
    *.c | *.h | *.cpp) echo "// SPDX-License-Identifier: $LICENSE_ID" ;;
    *) echo "# SPDX-License-Identifier: $LICENSE_ID" ;;
  esac
}

missing=0
git ls-files -z -- '*.c' '*.h' '*.cpp' '*.py' '*.pyi' '*.sh' '*.cmake' '*.mk' \
    'CMakeLists.txt' '*/CMakeLists.txt' 'Makefile' '*/Makefile' |
  tr '\0' '\n' | sort -u >"${TMPDIR:-/tmp}/spdx.$$"
while IFS= read -r f; do
  [ -f "$f" ] || continue
  # Within the first three lines, as licence scanners look for it.
  if head -n 3 "$f" | grep -q 'SPDX-License-Identifier:'; then continue; fi
  if [ "$mode" = --check ]; then
    echo "$f"
    missing=1
    continue
  fi
  line=$(comment_of "$f")
  tmp="$f.spdx.$$"
  if head -n 1 "$f" | grep -q '^#!'; then
    { head -n 1 "$f"; echo "$line"; tail -n +2 "$f"; } >"$tmp"
  else
    { echo "$line"; cat "$f"; } >"$tmp"
  fi
  chmod --reference="$f" "$tmp" 2>/dev/null || true
  mv "$tmp" "$f"
done <"${TMPDIR:-/tmp}/spdx.$$"
rm -f "${TMPDIR:-/tmp}/spdx.$$"
if [ "$missing" = 1 ]; then
  echo "spdx: the files above lack an SPDX-License-Identifier line" >&2
  exit 1
fi
exit 0
