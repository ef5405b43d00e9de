#!/usr/bin/env bash
# Installs the Debian packages a task needs, in tiers, and nothing when they are there:
#   scripts/setup.sh            building and running the program (the run tier)
#   scripts/setup.sh test       the run tier and the test tools
#   scripts/setup.sh bench      the run tier and the benchmark libraries
# Tiers combine (scripts/setup.sh test bench). One package a line, so that
# additions merge.
set -euo pipefail

# Building and running: compiler, CMake, Qt, libv4lconvert, libjpeg-turbo, FFmpeg's libraries,
# the PipeWire client and libyuv for PipeWire cameras, fonts.
run=(
  cmake
  g++
  make
  pkg-config
  qt6-base-dev
  libgl-dev
  libv4l-dev
  libjpeg62-turbo-dev
  libturbojpeg0-dev
  libavformat-dev
  libavcodec-dev
  libavutil-dev
  libpipewire-0.3-dev
  libspa-0.2-dev
  libyuv-dev
  fonts-arphic-uming
  fonts-dejavu-core
  fonts-wqy-microhei
)

# Testing: GoogleTest, the X server and its tools, the media tools the tests
# read files with, the virtual machine for the kernel camera, clang for the fuzz
# build and the code's format, the checkers of the installed files (the menu
# launcher's pictures folder, the manual page) and of the Debian packages, the
# aarch64 cross compiler with its user-mode emulator; a Wayland compositor with
# Qt's Wayland plug-in, the screen readers' bus with its Python client, and a
# PipeWire graph of the tests' own (the daemon, its session manager and a
# session bus) with its shim for V4L2 programs.
test=(
  libgtest-dev
  xvfb
  xauth
  xdotool
  imagemagick
  openbox
  x11-utils
  ffmpeg
  libjpeg-turbo-progs
  qemu-system-x86
  busybox-static
  cpio
  kmod
  v4l-utils
  xz-utils
  # in the virtual machine, for the camera that only libcamera drives: udev,
  # libcamera and PipeWire's plugin for it; jq reads the PipeWire graph
  udev
  libcamera0.0.3
  libcamera-ipa
  pipewire-libcamera
  jq
  clang
  libclang-rt-14-dev
  llvm
  clang-format
  desktop-file-utils
  appstream
  xdg-user-dirs
  groff-base
  dpkg-dev
  lintian
  file
  g++-aarch64-linux-gnu
  qemu-user-static
  weston
  qt6-wayland
  at-spi2-core
  dbus
  python3-pyatspi
  pipewire
  pipewire-bin
  wireplumber
  dbus-daemon
  pipewire-v4l2
)

# Benchmarking: Google Benchmark, OpenCV's core, and the X server for the start-up timing.
bench=(
  libbenchmark-dev
  # the earlier Motion JPEG encoder's conversion, the compressor's yardstick
  libswscale-dev
  libopencv-core-dev
  libopencv-imgproc-dev
  xvfb
  xauth
  xdotool
)

packages=("${run[@]}")
for tier in "$@"; do
  case $tier in
    run) ;;
    test) packages+=("${test[@]}") ;;
    bench) packages+=("${bench[@]}") ;;
    *) echo "usage: scripts/setup.sh [run] [test] [bench]" >&2; exit 2 ;;
  esac
done

# One query for all: what is not installed is missing.
mapfile -t installed < <(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${packages[@]}" 2>/dev/null |
  awk '$2 == "ii" { print $1 }')
declare -A have=()
for p in "${installed[@]}"; do have[${p%%:*}]=1; done
missing=()
for p in "${packages[@]}"; do
  [ -n "${have[$p]:-}" ] || { missing+=("$p"); have[$p]=1; }
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  # Another install running holds the package manager's lock: wait for it
  # (up to a quarter of an hour) rather than fail.
  lock_wait=(-o DPkg::Lock::Timeout="${SETUP_LOCK_TIMEOUT:-900}")
  $sudo_cmd apt-get "${lock_wait[@]}" update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get "${lock_wait[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi
