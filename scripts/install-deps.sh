#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages a part of the project needs, when missing.
#
#   scripts/install-deps.sh [GROUP...]      groups below; no group: build
#   scripts/install-deps.sh --packages P... just those packages
#   scripts/install-deps.sh --list GROUP... prints the packages, installs nothing
#
# Groups (each make target installs what it runs, no more):
#   build    the library, the tool, the Python module (make, make build, make demo)
#   demo     the icons the sample packs are made from (make demo)
#   test     the test suite's own needs: GoogleTest, the icon themes, a browser
#            for the preview page, valgrind, groff for the man page
#   device   the cross compilers, C libraries and emulators of the device
#            tests (make device-test, make device-bench)
#   windows  the mingw-w64 cross compilers and Wine (make windows, windows-test)
#   fuzz     clang and its sanitizer runtimes (make fuzz)
#   bench    Google Benchmark (make bench)
#   all      every group (make test)
set -euo pipefail

group_packages() {
  case $1 in
    build)
      echo g++ make cmake pkg-config ninja-build liblz4-dev lz4 libpng-dev libjpeg62-turbo-dev \
        libtomlplusplus-dev libxxhash-dev nlohmann-json3-dev \
        python3-dev pybind11-dev ;;
    demo) echo adwaita-icon-theme ;;
    test) echo libgtest-dev adwaita-icon-theme tango-icon-theme chromium valgrind python3-pytest python3-pil python3-numpy \
        groff-base ;;
    # dpkg-dev: dpkg-source unpacks lz4's (and, for Windows, libpng's) source packages.
    # The Cortex-M and RISC-V cross compilers, their C libraries, their emulators.
    device) echo gcc-arm-none-eabi libnewlib-arm-none-eabi qemu-system-arm dpkg-dev \
        gcc-riscv64-unknown-elf picolibc-riscv64-unknown-elf qemu-system-misc ;;
    windows) echo mingw-w64 libz-mingw-w64-dev wine64 dpkg-dev ;;
    fuzz) echo clang-14 libclang-rt-14-dev llvm-14 ;;
    bench) echo libbenchmark-dev libspng-dev ;;
    all) for g in build demo test device windows fuzz bench; do group_packages "$g"; done ;;
    *) echo "install-deps.sh: unknown group '$1' (build demo test device windows fuzz bench all)" >&2
       return 1 ;;
  esac
}

list=0
packages=()
if [ "${1:-}" = "--packages" ]; then
  shift
  packages=("$@")
else
  if [ "${1:-}" = "--list" ]; then
    list=1
    shift
  fi
  [ $# -gt 0 ] || set -- build
  for g in "$@"; do
    read -r -a more <<<"$(group_packages "$g" | tr '\n' ' ')"
    packages+=("${more[@]}")
  done
fi
if [ $list -eq 1 ]; then
  printf '%s\n' "${packages[@]}" | sort -u
  exit 0
fi

missing=()
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
# Other builds may be installing at the same time: wait for dpkg's lock.
$sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
$sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq "${missing[@]}"
