#!/usr/bin/env bash
# Configures and builds into build/ (or $BUILD_DIR): everything, or the targets named.
#   scripts/build.sh [TARGET...]
# ORVANE_WERROR=ON or OFF (scripts/test.sh sets ON) is kept in the build directory;
# unset, the directory's setting stays.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
[ -z "${ORVANE_WERROR:-}" ] || options+=(-DORVANE_WERROR="$ORVANE_WERROR")
cmake -S "$root" -B "$build" "${options[@]}" >/dev/null
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake --build "$build" -j"$(nproc)" "${targets[@]}"
