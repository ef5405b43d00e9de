#!/usr/bin/env bash
# Runs the soak tests (tests/soak/) against the normal build and prints their figures:
#   scripts/soak.sh [GTEST_FILTER]
# The lengths: SOAK_CYCLES (1000 connect and disconnect cycles), SOAK_MINUTES
# (10 minutes of the main form) and SOAK_RECORD_MINUTES (a 30-minute recording).
# The figures also go to soak.xml in the build directory.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" test
"$root/scripts/build.sh" soak_tests
build=${BUILD_DIR:-$root/build}
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$runtime \
  "$build/tests/soak_tests" --gtest_filter="${1:-*}" --gtest_output="xml:$build/soak.xml"
