#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build, then the sanitizer build
# (build-asan/, or $BUILD_DIR-asan) with every test again, the thread sanitizer's
# build (build-tsan/, or $BUILD_DIR-tsan) with the tests that run threads, then
# each fuzz target for FUZZ_SECONDS (60) seconds (build-fuzz/, or $BUILD_DIR-fuzz).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
started=$SECONDS
stage() { echo "test.sh: $1 at $(((SECONDS - started) / 60)) min"; }
"$root/scripts/setup.sh" test
"$root/scripts/check_format.sh"
build=${BUILD_DIR:-$root/build}
jobs=${TEST_JOBS:-$(nproc)}

# The Debian 13 root and its packages come over the network while the builds
# here use the processor; its build and tests run last.
mkdir -p "$build"
debian13_log=$build/debian13-prepare.log
"$root/scripts/test_debian13.sh" prepare >"$debian13_log" 2>&1 &
debian13_prepare=$!
trap 'kill "$debian13_prepare" 2>/dev/null || true' EXIT

# Warnings are errors here, as in CI.
export ORVANE_WERROR=ON
"$root/scripts/build.sh"
stage "the normal build done"
(cd "$build" && ctest --output-on-failure --no-tests=error -j"$jobs")
stage "the normal tests done"

# ASan, LSan and UBSan: a finding fails its test, and every test runs but one
# (those that cannot run there as they are run a smaller form, and say why). Warnings
# as errors are the normal build's alone: the compiler's analysis of
# instrumented code warns of things that are not there. The tests wait for what
# the program does, not for time, so they run on every core.
asan=${SANITIZE_BUILD_DIR:-$build-asan}
cmake -S "$root" -B "$asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_SANITIZE=ON >/dev/null
cmake --build "$asan" -j"$jobs"
# The virtual machine's V4L2 run is the normal build's alone: its webcam shim,
# preloaded ahead of the sanitizer's runtime, stops the sanitizer at start.
(cd "$asan" && ctest --output-on-failure --no-tests=error -j"$jobs" -E '^vivid_tests$')
stage "the sanitizer build's tests done"

# ThreadSanitizer: the libraries and the test programs that run on more than one
# thread (label thread). Without address-space randomisation, which some
# kernels set wider than the sanitizer's runtime can map around.
tsan=${THREAD_SANITIZE_BUILD_DIR:-$build-tsan}
cmake -S "$root" -B "$tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_SANITIZE=thread >/dev/null
cmake --build "$tsan" -j"$jobs"
(cd "$tsan" && setarch "$(uname -m)" -R ctest --output-on-failure --no-tests=error -j"$jobs" -L '^thread$')
stage "the thread sanitizer's tests done"

FUZZ_BUILD_DIR=${FUZZ_BUILD_DIR:-$build-fuzz} "$root/scripts/fuzz.sh" all "${FUZZ_SECONDS:-60}"

stage "the fuzz targets done"

# Debian 13: the set-up, the normal build and the tests without a virtual
# machine again, in a root of its own (skipped where none can be made). Once
# its root is fetched it needs about 20 minutes more on eight cores; a run
# that has taken longer than DEBIAN13_AFTER_MIN (60) minutes so far leaves it
# out, with the reason, so that the whole stays within CI's 90.
wait "$debian13_prepare" || true
trap - EXIT
cat "$debian13_log"
if [ $(((SECONDS - started) / 60)) -ge "${DEBIAN13_AFTER_MIN:-60}" ]; then
  echo "debian13: skipped: the run has taken $(((SECONDS - started) / 60)) min already, and the Debian 13 part would take it past CI's limit"
else
  "$root/scripts/test_debian13.sh"
fi
stage "done"
