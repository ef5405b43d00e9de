#!/usr/bin/env bash
# Sets up, builds (Release, into build-bench/ or $BENCH_BUILD_DIR) and runs the
# benchmarks, then the start-up timing, and prints every figure as a median
# with its spread and the ratio of each pair (see docs/performance.md).
# Arguments go to the benchmark program, e.g. --benchmark_filter=Cut.
# BENCH_REPETITIONS (9), BENCH_MIN_TIME (0.2 s a repetition), BENCH_WARMUP
# (0.1 s before each), BENCH_CPU (the core to pin to; the one it starts on),
# BENCH_STARTUP_RUNS (15; 0 skips the start-up timing) and BENCH_PROBE_SECONDS
# (60, after 10 s of warm-up; 0 skips the running program's tick probe) tune the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" bench
build=${BENCH_BUILD_DIR:-$root/build-bench}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target orvane_benchmarks bare_window Orvane tick_probe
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
  --benchmark_min_warmup_time="${BENCH_WARMUP:-0.1}" \
  --benchmark_out="$results/benchmarks.json" --benchmark_out_format=json "$@"
rm -f "$results/startup.json"
if [ "${BENCH_STARTUP_RUNS:-15}" -gt 0 ]; then
  "$root/benchmarks/startup.sh" "$build" "$results/startup.json" "${BENCH_STARTUP_RUNS:-15}"
fi
rm -f "$results/probe.json"
if [ "${BENCH_PROBE_SECONDS:-60}" -gt 0 ]; then
  # 10 s of warm-up first, then the measured seconds.
  XDG_RUNTIME_DIR=$runtime "$build/benchmarks/tick_probe" --warm-up=10 --seconds=$((${BENCH_PROBE_SECONDS:-60} + 10)) | tail -n 1 >"$results/probe.json"
fi
echo "bench: load average after the run $(cut -d' ' -f1-3 /proc/loadavg)"
python3 "$root/benchmarks/ratios.py" "$results/benchmarks.json" "$results/startup.json" "$results/probe.json"
echo "bench: results in $results"
