#!/usr/bin/env bash
# Installs the Debian packages one use of the project needs:
#
#   install-deps.sh run     build and start the program (scripts/run.sh)
#   install-deps.sh test    run, plus the test suite, its outside peers and the
#                           fuzz step (scripts/test.sh; the default)
#   install-deps.sh bench   test, plus what the benchmarks of bench/ measure
#                           against (cfitsio, OpenCV, Google Benchmark, siril)
#
# As root it runs apt-get for what is missing; otherwise it names what is
# missing and stops. When nothing is missing it does nothing, as any user.
set -euo pipefail

set_name=${1:-test}
run=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev libxkbcommon-dev
  libpng-dev libjpeg62-turbo-dev libtiff-dev libusb-1.0-0-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  libcurl4-openssl-dev
  xvfb xauth
)
test=(
  googletest libgtest-dev libgmock-dev locales
  clang libclang-rt-14-dev
  python3-numpy python3-astropy python3-scipy python3-pil python3-ccdproc python3-opencv
  python3-photutils
  libmicrohttpd-dev
  gstreamer1.0-tools gstreamer1.0-plugins-base-apps
  ffmpeg
  fitsverify libtiff-tools pngcheck libjpeg-turbo-progs
  curl
  poppler-utils
)
bench=(libbenchmark-dev libcfitsio-dev libopencv-dev siril)

case $set_name in
  run) packages=("${run[@]}") ;;
  test) packages=("${run[@]}" "${test[@]}") ;;
  bench) packages=("${run[@]}" "${test[@]}" "${bench[@]}") ;;
  *)
    echo "usage: $0 [run|test|bench]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "These Debian packages are missing ($set_name); install them as root and run again:" >&2
  echo "  apt-get install ${missing[*]}" >&2
  exit 1
fi

echo "Installing ($set_name): ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
