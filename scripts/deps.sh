#!/usr/bin/env bash
# Installs every Debian package the engine, its tools, tests, benchmarks and demo need.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends \
  build-essential cmake ninja-build pkg-config git \
  clang libclang-rt-14-dev \
  zlib1g-dev libpng-dev libjpeg62-turbo-dev libogg-dev libvorbis-dev libsndfile1-dev \
  libsdl2-dev libfreetype-dev libfontconfig-dev \
  libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev \
  fonts-ipafont-gothic fonts-ipafont-mincho \
  libgtest-dev libgmock-dev libbenchmark-dev libpixman-1-dev liblua5.4-dev \
  libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri \
  xvfb xauth x11-apps x11-utils xfonts-base xdotool openbox zenity time \
  libdeflate-dev libsystemd-dev dbus-daemon libx11-dev libxext-dev libxfixes-dev xdg-utils file
