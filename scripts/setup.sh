#!/usr/bin/env bash
# Installs what the project needs to build, run and test; quick when all is there.
set -euo pipefail
packages=(
  cmake g++ make pkg-config
  clang libclang-rt-14-dev llvm
  qt6-base-dev libgl-dev libv4l-dev libjpeg62-turbo-dev libturbojpeg0-dev libjpeg-turbo-progs libgtest-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev ffmpeg
  fonts-arphic-uming fonts-dejavu-core
  xvfb xauth xdotool imagemagick
  libbenchmark-dev libopencv-core-dev libopencv-imgproc-dev
  qemu-system-x86 busybox-static cpio kmod v4l-utils xz-utils
  g++-aarch64-linux-gnu qemu-user-static
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
