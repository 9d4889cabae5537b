#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
set -euo pipefail
packages=(
  g++ cmake make pkg-config nasm patch
  googletest libgtest-dev libbenchmark-dev
  libcapstone-dev nlohmann-json3-dev libpng-dev zlib1g-dev
  libcli11-dev      # the host tools' command lines
  dosbox            # the real-DOS test layer
  dosfstools mtools # diskette images for DISKSEED's tests
  qemu-system-x86 seabios ipxe-qemu  # the second PC: boot tests with SeaBIOS
  console-setup-linux  # the 8x16 console font pcsim renders screens with
  clang libclang-rt-dev llvm  # the fuzz build: libFuzzer, the sanitizers' runtimes, llvm-symbolizer
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
