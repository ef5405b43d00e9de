#!/usr/bin/env bash
# The threshold cut built for aarch64 and its quick tests run under qemu-user:
# the portable kernel, the reference and its exact integer arbiter, on a
# processor whose long double is a 128-bit quad. Qt is not cross-built, so
# only the cut and its test go in; the exhaustive sweep stays native.
#   tests/cross/run_aarch64.sh [BUILD_DIR]
# Answers 77 (skipped) when the cross compiler or qemu-aarch64 is missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$root/build-aarch64}
cxx=${CROSS_CXX:-aarch64-linux-gnu-g++}
qemu=$(command -v qemu-aarch64-static || command -v qemu-aarch64 || true)
gtest=/usr/src/googletest/googletest
if ! command -v "$cxx" >/dev/null || [ -z "$qemu" ] || [ ! -d "$gtest" ]; then
  echo "cross: needs $cxx, qemu-aarch64 and GoogleTest's sources; skipped" >&2
  exit 77
fi
mkdir -p "$out"
flags=(-std=c++20 -O3 -Wall -Wextra -Wshadow -static -pthread -I"$root/app" -I"$gtest/include" -I"$gtest")
# GoogleTest once; the cut and its test every time.
[ -f "$out/gtest-all.o" ] || "$cxx" "${flags[@]}" -c "$gtest/src/gtest-all.cc" -o "$out/gtest-all.o"
"$cxx" "${flags[@]}" -o "$out/cut_tests" "$root/app/ThresholdCut.cpp" "$root/app/ThresholdCutAvx2.cpp" "$root/app/ThresholdCutAvx512.cpp" \
  "$root/tests/app/ThresholdCutTest.cpp" "$gtest/src/gtest_main.cc" "$out/gtest-all.o"
file "$out/cut_tests" | grep -q aarch64
"$qemu" "$out/cut_tests" --gtest_filter='-ThresholdCutTest.EqualsTheReferenceForEveryColourAndThreshold'
