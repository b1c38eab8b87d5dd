#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows build's tests, under Wine, against the native build:
#   1. pakmora.dll exports exactly what libpakmora.so does;
#   2. the test program (in two shards at once; see the filter below);
#   3. the CLI's round trip on the sample packs: pakmora.exe's outputs byte
#      for byte those of the native tool;
#   4. the debugger channel: with WINEDEBUG=+debugstr every message of a job
#      reaches OutputDebugStringA whole, one call each, byte for byte what the
#      native library writes to standard error; none with a sink installed;
#   5. the run-time loading host on paths with a drive letter and
#      backslashes (Wine's Z: is /);
#   6. pakmora.exe --version names the DLL it loaded;
#   7. a C program linked through the dlltool import library of the C API's
#      .def (as an MSVC project links the DLL) gives what the native build
#      gives.
#
#   scripts/windows-test.sh [WINDOWS_BUILD] [NATIVE_BUILD]   (build-windows, build)
#
# The Wine prefix is made once, inside WINDOWS_BUILD, and thrown away with it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
win=$(cd "${1:-build-windows}" && pwd)
native=$(cd "${2:-build}" && pwd)
py=/usr/bin/python3

# Debian 12 keeps the 64-bit loader out of PATH.
wine=$(command -v wine64 || true)
[ -n "$wine" ] || { [ -x /usr/lib/wine/wine64 ] && wine=/usr/lib/wine/wine64; } || wine=$(command -v wine)
export WINEPREFIX="$win/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "== making the Wine prefix"
  "$wine" wineboot --init >/dev/null 2>&1
fi
work=$(mktemp -d "$win/test.XXXXXX")
status=0
failed() { echo "FAILED: $*"; status=1; }

echo "== exports of pakmora.dll against libpakmora.so"
x86_64-w64-mingw32-objdump -p "$win/bin/pakmora.dll" |
  awk '/^\[Ordinal\/Name Pointer\] Table/ {on = 1; next} on && NF == 0 {on = 0} on {print $NF}' |
  sort >"$work/exports-dll"
nm -D --defined-only "$native/libpakmora.so" | awk '{print $NF}' | sort >"$work/exports-so"
if diff "$work/exports-so" "$work/exports-dll"; then
  echo "$(wc -l <"$work/exports-dll") exports, the same"
else
  failed "the exports differ (< libpakmora.so, > pakmora.dll)"
fi

# The exhaustive byte-flip sweeps of the fault tests (each a few thousand
# jobs on files) cost a minute under Wine and test nothing of the platform:
# they run in the native and sanitizer builds.  WINE_TEST_FILTER overrides.
filter=${WINE_TEST_FILTER:--*EveryByteFlipped*}
echo "== test program (filter $filter)"
pids=()
for shard in 0 1; do
  GTEST_TOTAL_SHARDS=2 GTEST_SHARD_INDEX=$shard "$wine" "$win/bin/pakmora_tests.exe" \
    --gtest_brief=1 "--gtest_filter=$filter" >"$work/tests-$shard.log" 2>&1 &
  pids+=($!)
done
for shard in 0 1; do
  if wait "${pids[$shard]}"; then
    grep -h -E '^\[  (PASSED|SKIPPED) ' "$work/tests-$shard.log" | sed "s/^/shard $shard: /"
  else
    cat "$work/tests-$shard.log"
    failed "test program, shard $shard"
  fi
done

echo "== CLI round trip against the native tool"
mkdir -p "$work/packs"
"$native/tools/packmaker/pakmora-mkpack" "$work/packs/icons.pack" >/dev/null
"$native/tools/packmaker/pakmora-mkpack" --tiled 2 --tile 32x32 "$work/packs/icons-tiled.pack" >/dev/null
"$native/tools/packmaker/pakmora-mkpack" --tiled 1 --tile 16x16 "$work/packs/icons-rle.pack" >/dev/null
for side in native windows; do
  mkdir -p "$work/$side"
  if [ $side = native ]; then tool=("$native/tools/cli/pakmora"); else tool=("$wine" "$win/bin/pakmora.exe"); fi
  (
    cd "$work/$side"
    for p in icons icons-tiled icons-rle; do
      "${tool[@]}" -q compress "../packs/$p.pack" "$p.pz"
      "${tool[@]}" -q decompress "$p.pz" "$p.back"
      "${tool[@]}" -q compress --payloads-only "../packs/$p.pack" "$p.payloads"
      "${tool[@]}" list "$p.pz" >"$p.list"
      "${tool[@]}" -q list "../packs/$p.pack" -o "$p.list-file" 2>/dev/null
      "${tool[@]}" info "$p.pz" >"$p.info"
      "${tool[@]}" list --json "$p.pz" >"$p.json"
    done
  ) || failed "the $side tool"
done
compared=0
for f in "$work/native"/*; do
  compared=$((compared + 1))
  cmp "$f" "$work/windows/$(basename "$f")" || failed "$(basename "$f") differs"
done
echo "$compared outputs compared"

echo "== debugger channel"
# Each run in a folder of its own under the same names, so that the messages
# that name a path are the same on both sides.
for side in native windows; do
  for run in plain sink; do
    mkdir -p "$work/channel-$side/$run/out"
    cp "$work/packs/icons-tiled.pack" "$work/channel-$side/$run/icons.pack"
  done
done
(cd "$work/channel-native/plain" &&
  "$native/examples/pakmora-load-host" "$native/libpakmora.so" icons.pack out 2>../stderr) &&
  (cd "$work/channel-native/sink" &&
    "$native/examples/pakmora-load-host" "$native/libpakmora.so" icons.pack out --sink >../sink.bin) ||
  failed "the native load host"
(cd "$work/channel-windows/plain" &&
  WINEDEBUG=-all,+debugstr "$wine" "$win/bin/pakmora-load-host.exe" "$win/bin/pakmora.dll" \
    icons.pack out 2>../trace) &&
  (cd "$work/channel-windows/sink" &&
    WINEDEBUG=-all,+debugstr "$wine" "$win/bin/pakmora-load-host.exe" "$win/bin/pakmora.dll" \
      icons.pack out --sink >../sink.bin 2>../trace-sink) || failed "the load host under Wine"
"$py" "$root/scripts/windows-debug-channel.py" "$work/channel-native/stderr" \
  "$work/channel-native/sink.bin" "$work/channel-windows/trace" \
  "$work/channel-windows/trace-sink" || failed "debugger channel"
cmp "$work/channel-native/sink.bin" "$work/channel-windows/sink.bin" || failed "the sink's messages"
for f in compressed.pack restored.pack listing.txt; do
  cmp "$work/channel-native/plain/out/$f" "$work/channel-windows/plain/out/$f" || failed "load host: $f"
done

echo "== a drive letter and backslashes"
dos=$(printf 'Z:%s' "$work/channel-windows/plain" | tr / '\\')
mkdir -p "$work/channel-windows/plain/dos"
"$wine" "$win/bin/pakmora-load-host.exe" "$(printf 'Z:%s' "$win/bin/pakmora.dll" | tr / '\\')" \
  "$dos\\icons.pack" "$dos\\dos" >/dev/null 2>&1 || failed "the load host on Z:\\ paths"
for f in compressed.pack restored.pack listing.txt; do
  cmp "$work/channel-native/plain/out/$f" "$work/channel-windows/plain/dos/$f" || failed "Z:\\ paths: $f"
done

echo "== a C program against the static reader library"
"$wine" "$win/bin/pakmora_static_reader.exe" || failed "the static reader program"

echo "== pakmora.exe --version"
version=$("$wine" "$win/bin/pakmora.exe" --version 2>&1 | tr -d '\r')
if grep -q -E '^libpakmora [0-9.]+ \(.*\\bin\\pakmora\.dll\)$' <<<"$version"; then
  echo "$version" | tail -n 1
else
  failed "--version does not name the DLL: $version"
fi

echo "== the C API through the import library of pakmora-c.def"
if [ -f "$win/pakmora.lib" ]; then
  x86_64-w64-mingw32-gcc -std=c99 -O1 -I"$root/include" "$root/tests/windows/c_api_host.c" \
    "$win/pakmora.lib" -o "$win/bin/c_api_host.exe" || failed "linking through pakmora.lib"
  # It must take every call from pakmora.dll by the import library alone.
  x86_64-w64-mingw32-objdump -p "$win/bin/c_api_host.exe" | grep -q 'DLL Name: pakmora.dll' ||
    failed "c_api_host.exe does not import pakmora.dll"
  cc -std=c99 -I"$root/include" "$root/tests/windows/c_api_host.c" -L"$native" -lpakmora \
    -Wl,-rpath,"$native" -o "$work/c_api_host" || failed "the native C host"
  mkdir -p "$work/c-native" "$work/c-windows"
  "$work/c_api_host" "$work/packs/icons-tiled.pack" "$work/c-native" >"$work/c-native.out" ||
    failed "the native C host"
  (cd "$work/packs" && "$wine" "$win/bin/c_api_host.exe" icons-tiled.pack ../c-windows) |
    tr -d '\r' >"$work/c-windows.out" || failed "the C host under Wine"
  diff "$work/c-native.out" "$work/c-windows.out" || failed "the C host's lines differ"
  for f in compressed.pack restored.pack listing.txt; do
    cmp "$work/c-native/$f" "$work/c-windows/$f" || failed "C host: $f"
  done
  echo "$(grep -c . "$work/c-windows.out") lines and 3 files the same as the native build's"
else
  failed "no pakmora.lib (scripts/windows-build.sh makes it)"
fi

"${wine%64}server" -k 2>/dev/null || true
if [ $status -eq 0 ]; then
  rm -rf "$work"
  echo "windows tests: passed"
else
  echo "windows tests: FAILED (files in $work)"
fi
exit $status
