#!/usr/bin/env bash
# Sets up, builds (Release, into build-bench/ or $BENCH_BUILD_DIR) and runs the
# benchmarks, then the start-up timing, and prints every figure as a median
# with its spread and the ratio of each pair (see docs/performance.md).
# Arguments go to the benchmark program, e.g. --benchmark_filter=Cut.
# BENCH_REPETITIONS (9), BENCH_MIN_TIME (0.2 s a repetition) and
# BENCH_STARTUP_RUNS (15; 0 skips the start-up timing) tune the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" bench
build=${BENCH_BUILD_DIR:-$root/build-bench}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target orvane_benchmarks bare_window Orvane
results=$build/bench-results
mkdir -p "$results"
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
echo "bench: $(nproc) cores, $(lscpu | sed -n 's/^Model name: *//p'); load average $(cut -d' ' -f1-3 /proc/loadavg)"
XDG_RUNTIME_DIR=$runtime QT_QPA_PLATFORM=offscreen "$build/benchmarks/orvane_benchmarks" \
  --benchmark_repetitions="${BENCH_REPETITIONS:-9}" \
  --benchmark_report_aggregates_only=true \
  --benchmark_enable_random_interleaving=true \
  --benchmark_min_time="${BENCH_MIN_TIME:-0.2}" \
  --benchmark_out="$results/benchmarks.json" --benchmark_out_format=json "$@"
rm -f "$results/startup.json"
if [ "${BENCH_STARTUP_RUNS:-15}" -gt 0 ]; then
  "$root/benchmarks/startup.sh" "$build" "$results/startup.json" "${BENCH_STARTUP_RUNS:-15}"
fi
echo "bench: load average after the run $(cut -d' ' -f1-3 /proc/loadavg)"
python3 "$root/benchmarks/ratios.py" "$results/benchmarks.json" "$results/startup.json"
echo "bench: results in $results"
