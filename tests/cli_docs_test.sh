#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The manual page and the bash completion the build wrote from the tool's
# option table: the page reads without a groff warning and is what the tool
# prints; the completion, sourced, offers the commands and each command's
# own options, and value words after the options that take them.
# Usage: cli_docs_test.sh PAKMORA PAKMORA.1 PAKMORA.BASH
set -euo pipefail
tool=$1 man=$2 completion=$3
die() { printf 'cli docs: FAILED: %s\n' "$*" >&2; exit 1; }

cmp -s "$man" <("$tool" --man) || die "pakmora.1 is not what 'pakmora --man' prints"
warnings=$(LC_ALL=C.UTF-8 groff -ww -man -Tutf8 "$man" 2>&1 >/dev/null)
[ -z "$warnings" ] || die "groff warns: $warnings"
page=$(LC_ALL=C.UTF-8 groff -man -Tutf8 "$man" 2>/dev/null | sed 's/.\x08//g')
# Every command has its section, with its own usage line.
for command in list info extract compress decompress verify preview diff header build unpack; do
  grep -q "pakmora $command " <<<"$page" || die "the page has no usage line of $command"
done

# shellcheck disable=SC1090
source "$completion"
offers() {  # offers WORD... : what completing the last word gives, one line
  COMP_WORDS=(pakmora "$@")
  COMP_CWORD=$(($# ))
  COMPREPLY=()
  _pakmora
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
}
expect() {  # expect "WORDS" "what must be offered" ["what must not"]
  local got
  read -r -a words <<<"$1"
  [[ "$1" == *" " ]] && words+=("")
  got=" $(offers "${words[@]}")"
  for w in $2; do [[ "$got" == *" $w "* ]] || die "'$1' does not offer $w (offers:$got)"; done
  for w in ${3:-}; do [[ "$got" != *" $w "* ]] || die "'$1' offers $w (offers:$got)"; done
}
expect "com" "compress"
expect "help dec" "decompress"
expect "compress --" "--output --tile --method --payloads-only --jobs --force" "--json --strict"
expect "-q build --di" "--dither"
expect "build --dither " "none bayer4 bayer8 diffusion"
expect "build --layout rgb5" "rgb565 rgb565be rgb565a8"
expect "compress a --method " "rle lz4 raw"
expect "--" "--help --version --verbose" "--json"
expect "-j 4 verify --" "--strict --hash" "--json"
# Each command's help names exactly the options its parser takes (beside
# the ones every command takes).
for command in list info extract compress decompress verify preview diff header build unpack; do
  text=$("$tool" "$command" --help)
  rows=" $(grep -E '^ {2,6}-' <<<"$text" | grep -o -- '--[a-z][a-z-]*' | sort -u | tr '\n' ' ')"
  help=" $(grep -o -- '--[a-z][a-z-]*' <<<"$text" | sort -u | tr '\n' ' ')"
  taken=" $(offers "$command" --)"
  for o in $rows; do [[ "$taken" == *" $o "* ]] || die "$command --help lists $o, which it does not take"; done
  for o in $taken; do
    case $o in --help | --verbose | --quiet | --force) continue ;; esac
    [[ "$help" == *" $o "* ]] || die "$command takes $o, which its help does not name"
  done
done
echo "cli docs: man page without warnings, completion offers the table's options"
