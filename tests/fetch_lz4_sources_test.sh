#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The deb-src lists scripts/fetch-lz4-source.sh makes from an apt
# configuration, for fixtures in both source formats: what apt would read
# from the machine's own sources, turned into source indexes, and nothing
# else.  Usage: fetch_lz4_sources_test.sh SCRIPT
set -euo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# check NAME EXPECTED: the lists made from $work/NAME/etc.
check() {
  local got
  if ! got=$(APT_ETC="$work/$1/etc" "$script" --sources 2>"$work/$1.err"); then
    echo "FAIL $1: the script failed: $(cat "$work/$1.err")"
    failed=1
  elif [ "$got" != "$2" ]; then
    echo "FAIL $1"; diff <(echo "$2") <(echo "$got") || true
    failed=1
  fi
}
fixture() { mkdir -p "$work/$1/etc/sources.list.d"; }

# One-line lists: options kept, deb-src lines and repeats once, comments,
# other words and files apt does not read (no .list suffix) left out.
fixture one-line
cat >"$work/one-line/etc/sources.list" <<'X'
# deb http://commented.example/debian bookworm main
deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main contrib
  deb http://deb.debian.org/debian bookworm-updates main
deb-src http://deb.debian.org/debian bookworm-updates main
debian http://not-a-line.example x y
X
echo 'deb http://security.debian.org/debian-security bookworm-security main' \
  >"$work/one-line/etc/sources.list.d/security.list"
echo 'deb https://disabled.example/apt stable main' \
  >"$work/one-line/etc/sources.list.d/vendor.list.disabled"
check one-line "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main contrib
deb-src http://deb.debian.org/debian bookworm-updates main
deb-src http://security.debian.org/debian-security bookworm-security main"

# deb822: stanzas of deb (and deb deb-src) become deb-src with every other
# field as it stands, an inline key's continuation lines included; comments
# go, Enabled stays, stanzas of other types go.
fixture deb822
cat >"$work/deb822/etc/sources.list.d/debian.sources" <<'X'
# The main archive
Types: deb deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGPLA
 -----END PGP PUBLIC KEY BLOCK-----


types: deb
URIs: http://backports.example/debian
Suites: bookworm-backports
Components: main
Enabled: no

Types: rpm
URIs: http://other.example/
Suites: x
X
check deb822 "Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGPLA
 -----END PGP PUBLIC KEY BLOCK-----

Types: deb-src
URIs: http://backports.example/debian
Suites: bookworm-backports
Components: main
Enabled: no"

# Sources that name no mirror: a clear failure, not an empty list.
fixture none
echo '# nothing here' >"$work/none/etc/sources.list"
if APT_ETC="$work/none/etc" "$script" --sources >/dev/null 2>"$work/none.err" ||
   ! grep -q 'name no deb mirror' "$work/none.err"; then
  echo "FAIL none: expected the failure naming the missing mirror"
  failed=1
fi
exit $failed
