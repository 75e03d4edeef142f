#!/usr/bin/env bash
# Installs the Debian packages one use of this tree needs, and only those
# still missing. Through sudo when not run as root.
#
#   scripts/install-deps.sh run     what the programs need to run
#   scripts/install-deps.sh build   what building and installing them needs
#   scripts/install-deps.sh demo    the headless demo's private X server and
#                                   window driver (on top of build and run)
#   scripts/install-deps.sh test    everything: the above, the tests, the
#                                   benchmarks, fuzzing and the package checks
#
# Several may be named at once; with none, `test`.
set -euo pipefail

# The runtime libraries' package names follow the release's library
# versions and transitions: Debian 12 (bookworm) and 13 (trixie).
release=
[ -r /etc/os-release ] && release=$(. /etc/os-release && echo "${VERSION_ID:-}")
case $release in
  12)
    RELEASE_RUN=(libpng16-16 libjxl0.7 libnetpbm11)
    RELEASE_TEST=()
    ;;
  *)
    # 13, and the names a later release is likeliest to keep;
    # libheif loads its codecs as plugins there, each its own package
    RELEASE_RUN=(libpng16-16t64 libjxl0.11 libnetpbm11t64 libheif-plugin-libde265 libheif-plugin-dav1d)
    RELEASE_TEST=(libheif-plugin-x265 libheif-plugin-aomenc)
    ;;
esac
[ "$release" = 12 ] || [ "$release" = 13 ] ||
  echo "$0: VERSION_ID '${release}' is neither Debian 12 nor 13: trying Debian 13's package names" >&2

RUN=(
  libsoil1 libglut3.12 libglu1-mesa libgl1 libopengl0 libglx0
  # the decoder helper's libraries
  libseccomp2 libwebp7 libwebpdemux2 libtiff6 libheif1 libopenjp2-7 libgif7 "${RELEASE_RUN[@]}"
  libjpeg62-turbo
)
BUILD=(
  cmake g++ make pkg-config
  libsoil-dev freeglut3-dev libglu1-mesa-dev libgl-dev libstb-dev
  # the decoder helper: its sandbox and the format libraries it links
  libseccomp-dev libpng-dev libwebp-dev libtiff-dev libheif-dev libde265-dev libdav1d-dev libjxl-dev libopenjp2-7-dev libnetpbm-dev libgif-dev
  libjpeg62-turbo-dev
)
DEMO=(
  # a private X server, and the XTest headers for the window driver
  xvfb xauth libx11-dev libxtst-dev
)
TEST=(
  # unit tests
  libgtest-dev
  # tests: the JPEG variants written and decoded for reference
  libjpeg62-turbo-dev
  # benchmarks (built by the tests so they cannot rot)
  libbenchmark-dev
  # bench/compare.sh: the general image tools it measures against, and
  # libjpeg-turbo's own decoder and encoder for the JPEG bar
  netpbm imagemagick libturbojpeg0-dev libjpeg-turbo-progs
  # fuzzing and the sanitizer run
  clang libclang-rt-dev
  # packaging: manual page lint, the .deb and its Depends, the install test,
  # Debian's package checker and hardening-check
  mandoc groff-base dpkg-dev xdotool lintian devscripts
  # the package build (dpkg-buildpackage with debian/rules, which checks
  # for build-essential itself)
  debhelper build-essential
  # reference encoders and decoders for the decoder helper's tests
  libspng-dev webp libtiff-tools libheif-examples libavif-dev libavif-bin libjxl-tools libopenjp2-tools
  python3-pil "${RELEASE_TEST[@]}"
)

[ $# -gt 0 ] || set -- test
PACKAGES=()
for what in "$@"; do
  case $what in
    run) PACKAGES+=("${RUN[@]}") ;;
    build) PACKAGES+=("${BUILD[@]}") ;;
    demo) PACKAGES+=("${RUN[@]}" "${BUILD[@]}" "${DEMO[@]}") ;;
    test) PACKAGES+=("${RUN[@]}" "${BUILD[@]}" "${DEMO[@]}" "${TEST[@]}") ;;
    *)
      echo "usage: $0 [run] [build] [demo] [test]" >&2
      exit 2
      ;;
  esac
done

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    case " ${missing[*]} " in *" $p "*) ;; *) missing+=("$p") ;; esac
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
