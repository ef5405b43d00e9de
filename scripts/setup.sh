#!/usr/bin/env bash
# Installs the Debian packages a task needs, in tiers, and nothing when they are there:
#   scripts/setup.sh            building and running the program (the run tier)
#   scripts/setup.sh test       the run tier and the test tools
#   scripts/setup.sh test-novm  the same less the virtual machine's and the fuzz
#                               build's tools (scripts/test_debian13.sh's root)
#   scripts/setup.sh bench      the run tier and the benchmark libraries
# Tiers combine (scripts/setup.sh test bench). One package a line, so that
# additions merge.
set -euo pipefail

# The names that differ between the releases: libcamera's library (a new
# name with each of its versions), clang's sanitizer runtime (of clang's major
# version) and PipeWire's libcamera plug-in.
# shellcheck source=/dev/null
. /etc/os-release
case ${VERSION_CODENAME:-} in
  bookworm) libcamera=libcamera0.0.3 clang_runtime=libclang-rt-14-dev pipewire_libcamera=pipewire-libcamera ;;
  trixie) libcamera=libcamera0.4 clang_runtime=libclang-rt-19-dev pipewire_libcamera=libspa-0.2-libcamera ;;
  *)
    echo "setup: ${PRETTY_NAME:-this release} is neither Debian 12 nor 13; trying Debian 13's package names" >&2
    libcamera=libcamera0.4 clang_runtime=libclang-rt-19-dev pipewire_libcamera=libspa-0.2-libcamera
    ;;
esac

# Building and running: compiler, CMake, Qt, libv4lconvert, libjpeg-turbo, FFmpeg's libraries,
# the PipeWire client and libyuv for PipeWire cameras, fonts, and an X server
# of its own for a machine without a display (xvfb-run).
run=(
  cmake
  g++
  make
  pkgconf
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
  xvfb
  xauth
)

# Testing: GoogleTest, the X server's tools, the media tools the tests
# read files with, jq for the PipeWire graph, clang-format for the code's
# format, the checkers of the installed files (the menu
# launcher's pictures folder, the manual page) and of the Debian packages, the
# clean Debian roots (debootstrap) that the packages and Debian 13 are tried in, the
# aarch64 cross compiler with its user-mode emulator; a Wayland compositor with
# Qt's Wayland plug-in, the screen readers' bus with its Python client, and a
# PipeWire graph of the tests' own (the daemon, its session manager and a
# session bus) with its shim for V4L2 programs.
test=(
  libgtest-dev
  xdotool
  imagemagick
  openbox
  x11-utils
  ffmpeg
  libjpeg-turbo-progs
  v4l-utils
  xz-utils
  jq
  clang-format
  desktop-file-utils
  appstream
  xdg-user-dirs
  groff-base
  dpkg-dev
  lintian
  file
  debootstrap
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

# The virtual machine for the kernel's cameras, and inside it, for the camera
# that only libcamera drives: udev, libcamera and PipeWire's plugin for it (jq,
# above, reads the PipeWire graph); clang for the fuzz build.
vm_and_fuzz=(
  qemu-system-x86
  busybox-static
  cpio
  kmod
  udev
  "$libcamera"
  libcamera-ipa
  "$pipewire_libcamera"
  clang
  "$clang_runtime"
  llvm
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
    test) packages+=("${test[@]}" "${vm_and_fuzz[@]}") ;;
    test-novm) packages+=("${test[@]}") ;;
    bench) packages+=("${bench[@]}") ;;
    *) echo "usage: scripts/setup.sh [run] [test | test-novm] [bench]" >&2; exit 2 ;;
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
