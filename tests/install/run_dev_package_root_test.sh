#!/usr/bin/env bash
# The development package as a programmer gets it: in a clean Debian root of
# this machine's release (made once with debootstrap, kept beside the build as
# BUILD-debianN-minbase), apt installs the two packages CPack made and what
# they depend on (and recommend, as apt does by default), and nothing else;
# the embedding example (examples/embed) is then configured, built and run
# there with the test pattern. The root is seen through an overlay whose
# changes are dropped, so every run starts from the same clean root.
# Skips (77) where no root can be made: not root, no debootstrap, no mirror.
# Usage: run_dev_package_root_test.sh <cpack> <build dir> <source dir> <scratch dir> <version>
set -euo pipefail
cpack=$1 build=$2 source=$3 scratch=$4 version=$5
fail() { echo "dev package root test: $*" >&2; exit 1; }
# shellcheck source=scripts/debian_root.sh
source "$source/scripts/debian_root.sh"
# shellcheck source=/dev/null
. /etc/os-release
clean_root=$build-debian${VERSION_ID:-unknown}-minbase
if ! why=$(root_make "$VERSION_CODENAME" "$clean_root" 2>&1); then
  echo "dev package root test: skipped: no clean root of ${PRETTY_NAME:-this release}: $why"
  exit 77
fi

rm -rf "$scratch"
mkdir -p "$scratch/debs" "$scratch/out"
trap 'rm -rf "$scratch/overlay"' EXIT
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/debs" >"$scratch/cpack.log" ||
  { cat "$scratch/cpack.log"; fail "cpack failed"; }
rm -rf "$scratch/debs/_CPack_Packages"
[ -f "$scratch/debs/orvane-dev_${version}_$(dpkg --print-architecture).deb" ] || fail "no orvane-dev $version: $(ls "$scratch/debs")"

# Inside: apt installs the packages, the example is built against the
# installed CMake package alone and clicks its own buttons with the pattern.
# The root is of this machine's release and takes its sources too (its
# updates and security fixes, which the packages' libraries may need).
binds=("$scratch/debs:/debs" "$source/examples/embed:/embed" "$scratch/out:/out")
[ ! -d /etc/apt/sources.list.d ] || binds+=("/etc/apt/sources.list.d:/etc/apt/sources.list.d")
root_run_over "$clean_root" "$scratch/overlay" "${binds[@]}" -- \
  bash -euo pipefail -c '
    apt-get -q update >/out/apt.log
    apt-get -q install -y /debs/*.deb >>/out/apt.log 2>&1 || { tail -n 20 /out/apt.log; exit 1; }
    dpkg-query -W -f "\${Package}\n" | wc -l >/out/packages
    cmake -S /embed -B /tmp/build -DCMAKE_BUILD_TYPE=Release >/out/configure.log 2>&1 ||
      { cat /out/configure.log; exit 1; }
    cmake --build /tmp/build -j"$(nproc)" >/out/build.log 2>&1 || { cat /out/build.log; exit 1; }
    cd /out
    CAPTURE_DRIVERS=pattern QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=/tmp timeout 120 /tmp/build/embed_camera --once
  ' || fail "the example was not built or run against the installed package (logs in $scratch/out)"

[ "$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 "$scratch/out/embed.jpg")" = mjpeg ] ||
  fail "embed.jpg is no JPEG"
frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$scratch/out/embed.avi")
[ "${frames:-0}" -ge 1 ] || fail "embed.avi holds no frame"
echo "dev package root test: passed in a clean root with $(cat "$scratch/out/packages") packages" \
  "(embed.avi: $frames frames)"
