#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build, then the sanitizer build
# (build-asan/, or $BUILD_DIR-asan) with every test again, then each fuzz target
# for FUZZ_SECONDS (60) seconds (build-fuzz/, or $BUILD_DIR-fuzz).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" test
"$root/scripts/check_format.sh"
# Warnings are errors here, as in CI.
export ORVANE_WERROR=ON
"$root/scripts/build.sh"
build=${BUILD_DIR:-$root/build}
(cd "$build" && ctest --output-on-failure --no-tests=error -j2)

# ASan, LSan and UBSan: a finding fails its test. The virtual machine's V4L2
# run is the normal build's alone, and so are warnings as errors: the compiler's
# analysis of instrumented code warns of things that are not there.
asan=${SANITIZE_BUILD_DIR:-$build-asan}
cmake -S "$root" -B "$asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_SANITIZE=ON >/dev/null
cmake --build "$asan" -j2
(cd "$asan" && ctest --output-on-failure --no-tests=error -j2 -E '^vivid_tests$')

FUZZ_BUILD_DIR=${FUZZ_BUILD_DIR:-$build-fuzz} "$root/scripts/fuzz.sh" all "${FUZZ_SECONDS:-60}"

# Debian 13: the set-up, the normal build and the tests without a virtual
# machine again, in a root of its own (skipped where none can be made).
"$root/scripts/test_debian13.sh"
