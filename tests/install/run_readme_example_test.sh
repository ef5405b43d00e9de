#!/usr/bin/env bash
# The README's embedding example as the README shows it: its CMakeLists.txt
# and main.cpp, taken from the blocks after their "embed example" marks, built
# against the installed component, then run offscreen with the test pattern.
# It records three seconds at 10 frames a second and closes by itself.
# Usage: run_readme_example_test.sh <cmake> <build dir> <source dir> <scratch dir>
set -euo pipefail
cmake=$1 build=$2 source=$3 scratch=$4
fail() { echo "README example test: $*" >&2; exit 1; }
command -v ffprobe >/dev/null || fail "ffprobe missing (run scripts/setup.sh test)"
rm -rf "$scratch"
mkdir -p "$scratch/src" "$scratch/run"

# The fenced block that follows the mark for NAME, without its fences.
block() {
  awk -v mark="<!-- embed example: $1 -->" '
    $0 == mark { found = 1; next }
    found == 1 && /^```/ { found = 2; next }
    found == 2 && /^```/ { exit }
    found == 2 { print }' "$source/README.md"
}
for name in CMakeLists.txt main.cpp; do
  block $name >"$scratch/src/$name"
  [ -s "$scratch/src/$name" ] || fail "README.md shows no $name (its mark <!-- embed example: $name --> is gone)"
done

prefix=$scratch/prefix
for component in development recorder; do
  "$cmake" --install "$build" --prefix "$prefix" --component $component >>"$scratch/install.log"
done
"$cmake" -S "$scratch/src" -B "$scratch/build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
  >"$scratch/configure.log" 2>&1 || { cat "$scratch/configure.log"; fail "configure failed"; }
"$cmake" --build "$scratch/build" -j2 >"$scratch/build.log" 2>&1 || { cat "$scratch/build.log"; fail "build failed"; }

cd "$scratch/run"
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
CAPTURE_DRIVERS=pattern QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$runtime \
  timeout 120 "$scratch/build/my_camera" || fail "my_camera ended with $?"
[ -f clip.avi ] || fail "no clip.avi: $(ls)"
read -r rate frames < <(ffprobe -v error -count_frames -select_streams v:0 \
  -show_entries stream=r_frame_rate,nb_read_frames -of csv=p=0 clip.avi | tr ',' ' ')
[ "$rate" = 10/1 ] || fail "clip.avi is at $rate frames a second, not the 10 asked for"
[ "${frames:-0}" -ge 1 ] || fail "clip.avi holds no frame"
echo "README example test: passed (clip.avi: $frames frames at $rate)"
