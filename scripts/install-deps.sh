#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, and
# only those still missing. Through sudo when not run as root.
set -euo pipefail

PACKAGES=(
  # build
  cmake g++ make pkg-config
  libsoil-dev freeglut3-dev libglu1-mesa-dev libgl-dev libstb-dev
  # tests: private X server, keys and window pixels, unit tests
  xvfb xauth libx11-dev libxtst-dev libgtest-dev
  # tests: the JPEG variants written and decoded for reference
  libjpeg62-turbo-dev
  # benchmarks (built by the tests so they cannot rot)
  libbenchmark-dev
  # bench/compare.sh: the general image tools it measures against
  netpbm imagemagick
  # fuzzing and the sanitizer run
  clang libclang-rt-14-dev
  # packaging: manual page lint, the .deb and its Depends, the install test
  mandoc groff-base dpkg-dev xdotool
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "Need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  SUDO=(sudo)
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
