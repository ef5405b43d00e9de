#!/usr/bin/env bash
# Runs a fuzz target against its seed corpus in tests/fuzz/corpus/TARGET/:
#   scripts/fuzz.sh TARGET [SECONDS]    one target, 60 seconds unless told
#   scripts/fuzz.sh all [SECONDS]       every target in turn, FUZZ_JOBS (2) at a time
#   scripts/fuzz.sh list                the targets
# Builds the clang fuzz build into build-fuzz/ ($FUZZ_BUILD_DIR, or $BUILD_DIR-fuzz)
# first. Inputs that find new paths go to its corpus/TARGET/, and an input that
# crashes, leaks, hangs or breaks a check to its artifacts/TARGET/, which ends the
# run with a failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
fuzz_build=${FUZZ_BUILD_DIR:-$build-fuzz}
seeds=$root/tests/fuzz/corpus

targets=()
for dir in "$seeds"/*/; do targets+=("$(basename "$dir")"); done

usage() { echo "usage: scripts/fuzz.sh TARGET|all|list [SECONDS]; targets: ${targets[*]}" >&2; exit 2; }
[ $# -ge 1 ] || usage
what=$1
seconds=${2:-60}
[[ "$seconds" =~ ^[0-9]+$ ]] || usage
if [ "$what" = list ]; then printf '%s\n' "${targets[@]}"; exit 0; fi
if [ "$what" != all ] && [ ! -d "$seeds/$what" ]; then usage; fi

cmake -S "$root" -B "$fuzz_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DORVANE_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$fuzz_build" --target fuzzers -j"$(nproc)" >/dev/null

export LSAN_OPTIONS=suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen

# One target for the given seconds; its log goes to stdout.
run() {
  local target=$1 corpus=$fuzz_build/corpus/$1 artifacts=$fuzz_build/artifacts/$1/
  mkdir -p "$corpus" "$artifacts"
  # A slow input is a finding too; the memory limit leaves room for the
  # largest pictures the readers accept.
  "$fuzz_build/tests/fuzz/$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=3072 \
    -print_final_stats=1 -artifact_prefix="$artifacts" "$corpus" "$seeds/$target" 2>&1
}

# The line a run ends with: its executions, or where its finding is.
summary() {
  local target=$1 log=$2 status=$3 runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if [ "$status" -eq 0 ]; then
    echo "fuzz: $target: ${runs:-?} executions in ${seconds} s, no finding"
  else
    tail -60 "$log"
    echo "fuzz: $target: FINDING (exit $status); the input is in $fuzz_build/artifacts/$target/" >&2
  fi
}

if [ "$what" != all ]; then
  log=$fuzz_build/$what.log
  set +e; run "$what" | tee "$log"; status=${PIPESTATUS[0]}; set -e
  summary "$what" "$log" "$status"
  exit "$status"
fi

# Every target, a few at a time; each keeps its own log.
jobs=${FUZZ_JOBS:-2}
declare -A pids=()
failed=0
finish_one() {
  local pid target status
  set +e; wait -n -p pid "${!pids[@]}"; status=$?; set -e
  target=${pids[$pid]}
  unset "pids[$pid]"
  summary "$target" "$fuzz_build/$target.log" "$status" || true
  [ "$status" -eq 0 ] || failed=1
}
for target in "${targets[@]}"; do
  [ ${#pids[@]} -lt "$jobs" ] || finish_one
  run "$target" >"$fuzz_build/$target.log" &
  pids[$!]=$target
done
while [ ${#pids[@]} -gt 0 ]; do finish_one; done
exit "$failed"
