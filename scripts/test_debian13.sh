#!/usr/bin/env bash
# The set-up, the build and the tests that need no virtual machine again on
# Debian 13, in a root of its own made once with debootstrap and kept beside
# the build ($BUILD_DIR-debian13-root, or $DEBIAN13_ROOT), with its own build
# tree inside. Skipped, with the reason, where the root cannot be made (not
# root, no debootstrap, no mirror reached). Only the normal build: the
# sanitizer and fuzz builds are Debian 12's.
#   scripts/test_debian13.sh           all of it
#   scripts/test_debian13.sh prepare   the root and its set-up alone (network and disk more
#                                      than processor: scripts/test.sh runs it beside the builds)
set -euo pipefail
root_dir=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root_dir/build}
debian13=${DEBIAN13_ROOT:-$build-debian13-root}
# shellcheck source=scripts/debian_root.sh
source "$root_dir/scripts/debian_root.sh"

started=$SECONDS
phase_start=$SECONDS
phase() { echo "debian13: $1 took $((SECONDS - phase_start)) s"; phase_start=$SECONDS; }

if ! why=$(root_make trixie "$debian13" 2>&1); then
  echo "debian13: skipped: no Debian 13 root: $why"
  exit 0
fi
phase "the root"

# The clone is seen at /orvane inside; the build tree stays in the root, so a
# second run builds only what changed.
in_root() { root_run "$debian13" "$root_dir:/orvane" -- "$@"; }
in_root /orvane/scripts/setup.sh test-novm
phase "scripts/setup.sh test-novm"
if [ "${1:-}" = prepare ]; then
  echo "debian13: prepared in $((SECONDS - started)) s"
  exit 0
fi
in_root bash -c 'cmake -S /orvane -B /build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_WERROR=ON >/dev/null &&
  cmake --build /build -j"$(nproc)"'
phase "the build"
# The virtual machine's tests (and their packages) are Debian 12's alone; the
# test that makes a clean root of its own would make one inside this one.
in_root bash -c 'cd /build && ctest --output-on-failure --no-tests=error -j4 -LE "^vm$" -E "^dev_package_root_test$"'
phase "the tests"
echo "debian13: passed in $((SECONDS - started)) s"
