#!/usr/bin/env bash
# Usage: scripts/device-size.sh [OUT]
#
# Prints the reader's code size on a Cortex-M4 (-Os, Thumb-2): its .text
# alone and with LZ4's block decoder, each with every public call kept and
# nothing else (memcpy and memset, from the C library, not counted), and the
# largest stack frame of one of its functions.  Builds in OUT (default
# build-device/).  The stack high-water mark of real reads and the RAM they
# used are printed by scripts/device-test.sh.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "${1:-build-device}"
out=$(cd "${1:-build-device}" && pwd)
lz4_dir=$("$repo/scripts/fetch-lz4-source.sh" "${LZ4_SOURCE_DIR:-$repo/build-deps/lz4}")
make -s -C "$repo/tests/device" OUT="$out" LZ4_DIR="$lz4_dir" size
