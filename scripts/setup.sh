#!/usr/bin/env bash
# Installs what the build, the tests and the tools need (Debian; run as root).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
if [[ $(id -u) -ne 0 ]]; then sudo=sudo; else sudo=; fi
$sudo apt-get update
$sudo apt-get install -y --no-install-recommends \
  cmake make g++ g++-multilib pkg-config googletest libgtest-dev \
  ffmpeg libavformat-dev libavcodec-dev libavutil-dev \
  nlohmann-json3-dev libcli11-dev libssl-dev clang clang-format-14 libclang-rt-14-dev valgrind binutils \
  libebml-dev libmatroska-dev mkvtoolnix strace libswscale-dev libcairo2-dev libfontconfig-dev time \
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools gstreamer1.0-plugins-base \
  gstreamer1.0-plugins-base-apps gstreamer1.0-plugins-good gstreamer1.0-plugins-ugly gstreamer1.0-libav
