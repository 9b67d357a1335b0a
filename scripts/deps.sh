#!/usr/bin/env bash
# Installs the Debian packages the build (and, with --test, the tests) need,
# only when some are missing. Safe to run again.
set -euo pipefail

build_pkgs=(cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-multimedia-dev qt6-translations-l10n libqt6multimedia6
  libjpeg-dev libpng-dev zlib1g-dev libtiff-dev libopenjp2-7-dev libdeflate-dev
  libheif-dev libwebp-dev libjxl-dev libxcb1-dev
  fonts-dejavu-core fonts-liberation2 xdg-utils)
test_pkgs=(libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  xvfb xauth xdotool x11-utils imagemagick pulseaudio pulseaudio-utils
  libjpeg-turbo-progs libopenjp2-tools libtiff-tools libvips-tools
  binutils-mingw-w64-i686 gstreamer1.0-plugins-base python3 libimage-exiftool-perl python3-pil
  dpkg-dev file lintian man-db desktop-file-utils appstream icc-profiles-free
  libheif-examples webp libjxl-tools)

want=("${build_pkgs[@]}")
if [[ "${1:-}" == "--test" ]]; then want+=("${test_pkgs[@]}"); fi

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""; [[ $(id -u) -ne 0 ]] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
