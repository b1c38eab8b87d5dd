#!/usr/bin/env bash
# Installs the Debian packages the build, tests and demo need, when missing.
# With arguments, installs just those packages (when missing).
set -euo pipefail

packages=(g++ make cmake pkg-config liblz4-dev libgtest-dev libbenchmark-dev libpng-dev
          adwaita-icon-theme chromium clang-14 libclang-rt-14-dev llvm-14 nlohmann-json3-dev valgrind lz4
          libjpeg62-turbo-dev libtomlplusplus-dev libxxhash-dev ninja-build)
# The device build: the Cortex-M cross compiler, its C library, the emulator
# the test firmware runs on, and dpkg-source for lz4's source package.
packages+=(gcc-arm-none-eabi libnewlib-arm-none-eabi qemu-system-arm dpkg-dev)
# The Windows build: the mingw-w64 cross compilers, its zlib, and Wine to run
# the tests (dpkg-dev, above, unpacks lz4's and libpng's source packages).
packages+=(mingw-w64 libz-mingw-w64-dev wine64)
# The Python module (python/) and its tests.
packages+=(python3-dev pybind11-dev python3-pytest python3-numpy python3-pil)
[ $# -eq 0 ] || packages=("$@")
missing=()
for p in "${packages[@]}"; do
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
