#!/usr/bin/env bash
# Installs the Debian packages that rasterjpeg needs and a fresh machine may
# lack. Safe to run again: it installs only what is missing. Needs root (or
# sudo) for apt-get.
#   scripts/install-deps.sh          everything the full check uses
#                                    (scripts/check.sh): tests, benchmarks,
#                                    sanitizers, lint, the Windows DLLs under
#                                    Wine, the AArch64 build under qemu
#   scripts/install-deps.sh --demo   only what building the library and the
#                                    command needs (scripts/demo.sh)
set -euo pipefail

demo=(
  cmake ninja-build g++                  # build
  libpng-dev libtiff-dev                 # PNG and TIFF input of the command
  libexif-dev                            # the command's EXIF from TIFF pages
  libjpeg62-turbo-dev                    # the command's --optimize, --progressive, --restart
)
packages=(
  "${demo[@]}"
  pkg-config                             # the packaging test's pkg-config consumer
  libgtest-dev libbenchmark-dev          # tests and benchmarks (libjpeg-turbo: the reference)
  clang libclang-rt-14-dev               # fuzzing and sanitizers
  clang-format clang-tidy                # scripts/lint.sh
  gcovr                                  # scripts/check.sh coverage
  mingw-w64 wine64 wine                  # the Windows DLL and its test under Wine
  qemu-user g++-aarch64-linux-gnu        # the AArch64 build, its tests under emulation
  g++-s390x-linux-gnu                    # the big-endian s390x build, its bytes under emulation
  lld llvm zip unzip                     # the clang-built Windows DLLs and the SDK zip
  libgtest-dev:arm64 libjpeg62-turbo-dev:arm64 libpng-dev:arm64 libtiff-dev:arm64
  libexif-dev:arm64
)

case "${1:-}" in
  --demo) packages=("${demo[@]}") ;;
  "") ;;
  *) echo "usage: scripts/install-deps.sh [--demo]" >&2; exit 2 ;;
esac

# The AArch64 test libraries come from Debian's arm64 multiarch archive.
update_needed=0
if [ "${1:-}" != "--demo" ] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
  echo "install-deps: adding the arm64 package architecture"
  [ "$(id -u)" -eq 0 ] && dpkg --add-architecture arm64 || sudo dpkg --add-architecture arm64
  update_needed=1
fi

missing=()
for pkg in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if [ ${#missing[@]} -eq 0 ] && [ $update_needed -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi
[ ${#missing[@]} -eq 0 ] || echo "install-deps: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
[ ${#missing[@]} -eq 0 ] && exit 0
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
