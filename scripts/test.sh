#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build, then the sanitizer build
# (build-asan/, or $BUILD_DIR-asan) with every test again, the thread sanitizer's
# build (build-tsan/, or $BUILD_DIR-tsan) with the tests that run threads, then
# each fuzz target for FUZZ_SECONDS (60) seconds (build-fuzz/, or $BUILD_DIR-fuzz).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" test
"$root/scripts/check_format.sh"
# Warnings are errors here, as in CI.
export ORVANE_WERROR=ON
"$root/scripts/build.sh"
build=${BUILD_DIR:-$root/build}
(cd "$build" && ctest --output-on-failure --no-tests=error -j2)

# ASan, LSan and UBSan: a finding fails its test, and every test runs but one
# (those that cannot run there as they are run a smaller form, and say why). Warnings
# as errors are the normal build's alone: the compiler's analysis of
# instrumented code warns of things that are not there. The tests wait for what
# the program does, not for time, so they run on every core.
jobs=${TEST_JOBS:-$(nproc)}
asan=${SANITIZE_BUILD_DIR:-$build-asan}
cmake -S "$root" -B "$asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_SANITIZE=ON >/dev/null
cmake --build "$asan" -j"$jobs"
# The virtual machine's V4L2 run is the normal build's alone: its webcam shim,
# preloaded ahead of the sanitizer's runtime, stops the sanitizer at start.
(cd "$asan" && ctest --output-on-failure --no-tests=error -j"$jobs" -E '^vivid_tests$')

# ThreadSanitizer: the libraries and the test programs that run on more than one
# thread (label thread). Without address-space randomisation, which some
# kernels set wider than the sanitizer's runtime can map around.
tsan=${THREAD_SANITIZE_BUILD_DIR:-$build-tsan}
cmake -S "$root" -B "$tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_SANITIZE=thread >/dev/null
cmake --build "$tsan" -j"$jobs"
(cd "$tsan" && setarch "$(uname -m)" -R ctest --output-on-failure --no-tests=error -j"$jobs" -L '^thread$')

FUZZ_BUILD_DIR=${FUZZ_BUILD_DIR:-$build-fuzz} "$root/scripts/fuzz.sh" all "${FUZZ_SECONDS:-60}"

# Debian 13: the set-up, the normal build and the tests without a virtual
# machine again, in a root of its own (skipped where none can be made).
"$root/scripts/test_debian13.sh"
