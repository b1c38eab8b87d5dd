#!/usr/bin/env bash
# Installs the Debian packages the build, tests and demo need, when missing.
set -euo pipefail

packages=(g++ make cmake pkg-config liblz4-dev libgtest-dev libbenchmark-dev libpng-dev
          adwaita-icon-theme chromium clang-14 libclang-rt-14-dev nlohmann-json3-dev valgrind lz4
          libjpeg62-turbo-dev libtomlplusplus-dev libxxhash-dev ninja-build)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq "${missing[@]}"
