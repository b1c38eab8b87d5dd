#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/spdx.sh on a small repository of its own: --check lists the
# tracked source files without an SPDX line and fails; --add gives each one
# in its comment form, after a "#!" line, keeps the file's mode, leaves
# other files and files that have one alone, and a second --add changes
# nothing.
# Usage: spdx_test.sh SPDX_SH
set -euo pipefail
spdx=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/pakmora-spdx.XXXXXX")
trap 'rm -rf "$work"' EXIT
die() { printf 'spdx test: FAILED: %s\n' "$*" >&2; exit 1; }

cd "$work"
git init -q .
mkdir -p src scripts
printf 'int f(void);\n' >src/a.h
printf '// SPDX-License-Identifier: MIT\nint g;\n' >src/has.c
printf '#!/bin/sh\necho hi\n' >scripts/run.sh
chmod +x scripts/run.sh
printf 'import os\n' >tool.py
printf 'project(x)\n' >CMakeLists.txt
printf 'all:\n\ttrue\n' >Makefile
printf 'notes\n' >README.md
printf 'int untracked;\n' >src/new.c
git add src/a.h src/has.c scripts/run.sh tool.py CMakeLists.txt Makefile README.md

if "$spdx" --check >check.out 2>&1; then die "--check passed with files lacking the line"; fi
for f in src/a.h scripts/run.sh tool.py CMakeLists.txt Makefile; do
  grep -qx "$f" check.out || die "--check does not list $f"
done
grep -q -e 'has.c' -e 'README' -e 'new.c' check.out && die "--check lists a file it should not"

"$spdx" --add
[ "$(head -n 1 src/a.h)" = "// SPDX-License-Identifier: MIT" ] || die "a.h"
[ "$(head -n 2 scripts/run.sh | tr '\n' '|')" = "#!/bin/sh|# SPDX-License-Identifier: MIT|" ] ||
  die "the shebang line is not first"
[ -x scripts/run.sh ] || die "run.sh lost its mode"
[ "$(head -n 1 tool.py)" = "# SPDX-License-Identifier: MIT" ] || die "tool.py"
[ "$(head -n 1 Makefile)" = "# SPDX-License-Identifier: MIT" ] || die "Makefile"
[ "$(grep -c SPDX src/has.c)" = 1 ] || die "has.c got a second line"
[ "$(cat README.md)" = notes ] || die "README.md was changed"
[ "$(cat src/new.c)" = "int untracked;" ] || die "an untracked file was changed"
"$spdx" --check >/dev/null || die "--check fails after --add"
git add -A . && git diff --cached --quiet HEAD 2>/dev/null || true
before=$(cat src/a.h scripts/run.sh tool.py | md5sum)
"$spdx" --add
[ "$(cat src/a.h scripts/run.sh tool.py | md5sum)" = "$before" ] || die "a second --add changed files"
echo "spdx: --check lists, --add writes each comment form once"
