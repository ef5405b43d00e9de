#!/usr/bin/env bash
# A program of its own that embeds the component (examples/embed), built
# against the installed package alone or with the source tree as part of its
# own project (which then builds only what the program links, in its own
# build type), then run offscreen with the still-image driver: it writes a JPEG
# and a short AVI (so it found the recorder module), which ffprobe reads.
# Usage: run_embed_test.sh <cmake> <build dir> <source dir> <scratch dir> installed|source
set -euo pipefail
cmake=$1 build=$2 source=$3 scratch=$4 how=$5
fail() { echo "embed test ($how): $*" >&2; exit 1; }
for tool in ffprobe convert; do command -v $tool >/dev/null || fail "$tool missing (run scripts/setup.sh test)"; done
rm -rf "$scratch"
mkdir -p "$scratch/run"
case $how in
  installed)
    # What the development package holds, and the program's recorder module.
    prefix=$scratch/prefix
    for component in development recorder; do
      "$cmake" --install "$build" --prefix "$prefix" --component $component >>"$scratch/install.log"
    done
    [ ! -e "$prefix/bin" ] || fail "the development part installs the program"
    # The example sees the installed package and nothing of the source or build tree.
    "$cmake" -S "$source/examples/embed" -B "$scratch/build" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$scratch/configure.log" ||
      { cat "$scratch/configure.log"; fail "configure failed"; }
    ;;
  source)
    # The source tree built as part of the program's own project, as the
    # README writes it, in a build type other than the tree's own default
    # (and with the embedder's tests on, which are not the tree's).
    "$cmake" -S "$source/tests/install/embed_source" -B "$scratch/build" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release \
      -DORVANE_SOURCE_DIR="$source" -DBUILD_TESTING=ON >"$scratch/configure.log" ||
      { cat "$scratch/configure.log"; fail "configure failed"; }
    # Only what an embedder needs: none of the tree's tests, benchmarks or fuzz targets.
    for part in tests benchmarks tests/fuzz; do
      [ ! -e "$scratch/build/orvane/$part" ] || fail "the tree's $part are part of the embedder's build"
    done
    ;;
  *) fail "usage: run_embed_test.sh CMAKE BUILD SOURCE SCRATCH installed|source" ;;
esac
"$cmake" --build "$scratch/build" -j2 --target embed_camera >"$scratch/build.log" 2>&1 || { cat "$scratch/build.log"; fail "build failed"; }
flags=$(find "$scratch/build" -path '*embed_camera.dir/flags.make')
# The example asks for no C++ standard: the component's targets carry the one they need.
grep -Eq '^CXX_FLAGS = .*-std=(c|gnu)\+\+(20|2a)' "$flags" || fail "not built as C++20: $(grep '^CXX_FLAGS' "$flags")"
if [ "$how" = installed ]; then
  for flag in $(sed -n 's/^CXX_INCLUDES = //p' "$flags"); do
    [ "$flag" != -isystem ] || continue
    case ${flag#-I} in
      "$prefix"/*) ;;
      *) fail "built with ${flag#-I} on its include path, not the installed package's headers" ;;
    esac
  done
fi
if [ "$how" = source ]; then
  # The component's libraries carry the embedder's build type, and no debugging information.
  capture_flags=$(find "$scratch/build/orvane" -path '*/capture.dir/flags.make')
  grep -Eq '^CXX_FLAGS = .*-O3 -DNDEBUG' "$capture_flags" || fail "the capture library is not built as Release: $(grep '^CXX_FLAGS' "$capture_flags")"
  ! grep -Eq '^CXX_FLAGS = .* -g( |$)' "$capture_flags" || fail "the capture library has debugging information: $(grep '^CXX_FLAGS' "$capture_flags")"
fi
exe=$(find "$scratch/build" -name embed_camera -type f -perm -u+x | head -1)
run_paths=("$scratch/build")
[ "$how" != installed ] || run_paths+=("$prefix")
"$(dirname "$0")/check_run_paths.sh" "${run_paths[@]}" || fail "a run path takes libraries from the working directory"

cd "$scratch/run"
convert -size 160x120 gradient:red-blue still.png
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
CAPTURE_DRIVERS="image:$PWD/still.png" QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$runtime \
  timeout 120 "$exe" --once || fail "embed_camera --once failed ($?)"

[ "$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 embed.jpg)" = mjpeg ] ||
  fail "embed.jpg is no JPEG"
read -r codec frames < <(ffprobe -v error -count_frames -select_streams v:0 \
  -show_entries stream=codec_name,nb_read_frames -of csv=p=0 embed.avi | tr ',' ' ')
[ "${frames:-0}" -ge 1 ] || fail "embed.avi holds no frame"
echo "embed test ($how): passed (embed.jpg, embed.avi: $codec, $frames frames)"
