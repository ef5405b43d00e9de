#!/usr/bin/env bash
# A program of its own that embeds the component (examples/embed), built
# against the installed package alone, then run offscreen with the still-image
# driver: it writes a JPEG and a short AVI, which ffprobe reads.
set -euo pipefail
cmake=$1 build=$2 example=$3 scratch=$4
fail() { echo "embed test: $*" >&2; exit 1; }
for tool in ffprobe convert; do command -v $tool >/dev/null || fail "$tool missing (run scripts/setup.sh test)"; done
rm -rf "$scratch"
mkdir -p "$scratch/run"
prefix=$scratch/prefix
"$cmake" --install "$build" --prefix "$prefix" --component development >"$scratch/install.log"
[ ! -e "$prefix/bin" ] || fail "the development part installs the program"
# The example sees the installed package and nothing of the source or build tree.
"$cmake" -S "$example" -B "$scratch/build" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$scratch/configure.log" || { cat "$scratch/configure.log"; fail "configure failed"; }
"$cmake" --build "$scratch/build" -j2 >"$scratch/build.log" 2>&1 || { cat "$scratch/build.log"; fail "build failed"; }
for flag in $(sed -n 's/^CXX_INCLUDES = //p' "$scratch/build/CMakeFiles/embed_camera.dir/flags.make"); do
  [ "$flag" != -isystem ] || continue
  case ${flag#-I} in
    "$prefix"/*) ;;
    *) fail "built with ${flag#-I} on its include path, not the installed package's headers" ;;
  esac
done
"$(dirname "$0")/check_run_paths.sh" "$prefix" "$scratch/build" || fail "a run path takes libraries from the working directory"

cd "$scratch/run"
convert -size 160x120 gradient:red-blue still.png
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
CAPTURE_DRIVERS="image:$PWD/still.png" QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$runtime \
  timeout 120 "$scratch/build/embed_camera" --once || fail "embed_camera --once failed ($?)"

[ "$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 embed.jpg)" = mjpeg ] ||
  fail "embed.jpg is no JPEG"
read -r codec frames < <(ffprobe -v error -count_frames -select_streams v:0 \
  -show_entries stream=codec_name,nb_read_frames -of csv=p=0 embed.avi | tr ',' ' ')
[ "${frames:-0}" -ge 1 ] || fail "embed.avi holds no frame"
echo "embed test: passed (embed.jpg, embed.avi: $codec, $frames frames)"
