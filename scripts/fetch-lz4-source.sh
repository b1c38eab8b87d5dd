#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Usage: scripts/fetch-lz4-source.sh OUTDIR
#        scripts/fetch-lz4-source.sh --sources   (print the deb-src lists only)
#
# Fetches Debian's `lz4` source package into OUTDIR and prints the path of the
# extracted tree (the directory holding lib/lz4.c) on standard output; every
# other line goes to standard error. Cross builds (the device firmware, the
# Windows DLL) compile lz4 from it; its sources are never kept in the
# repository.
#
# The machine's apt setup is left as it is: the deb-src list is made from the
# mirrors and suites its apt sources already name, and apt's lists, cache and
# lock live in one folder beside OUTDIR (OUTDIR/../.apt, or PAKMORA_APT_DIR),
# shared by the packages fetched there and updated at most once a day. A tree
# already extracted in OUTDIR is reused, so a second run needs no network.  APT_ETC names another apt configuration
# folder to take the mirrors from (default /etc/apt).
#
# SOURCE_PACKAGE and SOURCE_MARKER fetch another source package the same way
# (the Windows build's libpng: SOURCE_PACKAGE=libpng1.6 SOURCE_MARKER=png.c):
# the tree printed is the one holding SOURCE_MARKER.
set -euo pipefail
package=${SOURCE_PACKAGE:-lz4}
marker=${SOURCE_MARKER:-lib/lz4.c}

etc=${APT_ETC:-/etc/apt}

# Writes DIR/sources.list and DIR/sources.list.d/ from the apt sources in
# $etc; fails when they name no mirror.
make_lists() {
  mkdir -p "$1/sources.list.d"
  # One-line sources: every `deb` (or `deb-src`) line becomes a `deb-src` line
  # with the same options, URI, suite and components, each once.
  for f in "$etc/sources.list" "$etc"/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -n -E 's/^[[:space:]]*deb(-src)?[[:space:]]+/deb-src /p' "$f"
  done | awk '!seen[$0]++' >"$1/sources.list"

  # deb822 sources: every stanza whose Types name `deb` or `deb-src` is copied
  # with `Types: deb-src`, its other fields (Enabled, Signed-By with an inline
  # key) kept as they are. Stanzas are separated by blank lines; a line
  # starting with a blank continues the field above it.
  n=0
  for f in "$etc"/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    n=$((n + 1))
    awk '
      function flush() {
        if (has_deb && body != "") printf "Types: deb-src\n%s\n", body
        body = ""; has_deb = 0; field = ""
      }
      /^[[:space:]]*$/ { flush(); next }
      /^#/ { next }
      /^[[:space:]]/ { if (field != "types") body = body $0 "\n"; next }
      {
        field = tolower($0); sub(/:.*/, "", field)
        if (field == "types") {
          v = $0; sub(/^[^:]*:/, "", v)
          if (v ~ /(^|[[:space:]])deb(-src)?([[:space:]]|$)/) has_deb = 1
          next
        }
        body = body $0 "\n"
      }
      END { flush() }
    ' "$f" >"$1/sources.list.d/$n-$(basename "$f")"
  done
  if ! grep -qs . "$1/sources.list" "$1"/sources.list.d/*.sources; then
    echo "$0: the apt sources in $etc name no deb mirror to fetch $package's source from" >&2
    return 1
  fi
}

if [ "${1:-}" = "--sources" ] && [ $# -eq 1 ]; then
  lists=$(mktemp -d)
  trap 'rm -rf "$lists"' EXIT
  make_lists "$lists"
  for f in "$lists/sources.list" "$lists"/sources.list.d/*.sources; do
    [ -f "$f" ] && cat "$f"
  done
  exit 0
fi

if [ $# -ne 1 ] || [ -z "$1" ]; then
  echo "usage: $0 OUTDIR | --sources" >&2
  exit 2
fi
mkdir -p "$1"
out=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)

# The newest extracted tree in OUTDIR, if any.
extracted() {
  local tree
  tree=$(find "$out" -mindepth 2 -maxdepth 3 -path "$out/$package-*/$marker" -printf '%p\n' 2>/dev/null |
         sort -V | tail -n 1)
  [ -n "$tree" ] && echo "${tree%/"$marker"}"
}

# Two builds may fetch into one OUTDIR at the same time: one fetches, the
# other waits and reuses its tree.
exec 9>"$out/.fetch-$package.lock"
flock 9

if tree=$(extracted); then
  echo "$tree"
  exit 0
fi

command -v dpkg-source >/dev/null 2>&1 || "$here/install-deps.sh" --packages dpkg-dev >&2

# One apt state beside the source trees, for every package fetched there:
# its indexes are downloaded once a day, not once a package.
apt_dir="${PAKMORA_APT_DIR:-$(dirname "$out")/.apt}"
mkdir -p "$apt_dir"
exec 8>"$apt_dir.lock"
flock 8
fresh=0
[ -n "$(find "$apt_dir/updated" -mmin -1440 2>/dev/null)" ] && fresh=1
if [ "$fresh" -eq 0 ]; then
  rm -rf "$apt_dir"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  make_lists "$apt_dir"
fi

apt_opts=(
  -o "Dir::State=$apt_dir"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
)
# As root, apt hands downloads to the `_apt` user, which may not reach a
# folder in someone's tree; the files stay ours either way.
[ "$(id -u)" -eq 0 ] && apt_opts+=(-o "APT::Sandbox::User=root")

# A mirror without source indexes makes `update` fail for that mirror only;
# `source` below says so if the package is then nowhere to be found.
if [ "$fresh" -eq 0 ]; then
  apt-get "${apt_opts[@]}" -qq update >&2 || echo "$0: apt-get update reported errors; trying anyway" >&2
  touch "$apt_dir/updated"
fi
# A mirror may lack the newest version's files (a security update whose
# sources it does not carry): then each older version it lists, newest first.
if ! (cd "$out" && apt-get "${apt_opts[@]}" -qq source "$package" >&2); then
  apt-cache "${apt_opts[@]}" showsrc "$package" | sed -n 's/^Version: //p' | sort -ru -V |
    while read -r version; do
      echo "$0: trying $package $version" >&2
      (cd "$out" && apt-get "${apt_opts[@]}" -qq source "$package=$version" >&2) && break
    done
fi

if ! tree=$(extracted); then
  echo "$0: apt-get source $package gave no tree with $marker in $out" >&2
  exit 1
fi
rm -rf "$apt_dir/cache/archives"  # the downloads are extracted; the indexes stay for the next package
echo "$tree"
