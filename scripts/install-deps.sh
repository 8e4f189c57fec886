#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the programs need.
# Idempotent and quiet when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libxcb1-dev
  libjpeg62-turbo-dev libjpeg-turbo-progs
  libavcodec-dev libavformat-dev libswscale-dev
  libsqlite3-dev
  libasound2-dev
  linux-libc-dev
  zlib1g-dev
  clang
  ffmpeg espeak-ng poppler-utils
  xvfb x11-apps openbox xdotool
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
