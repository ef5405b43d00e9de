#!/usr/bin/env bash
# The running program's share of a core and resident memory, as a user runs it:
# the real program in an X server of its own, "開啟" clicked, then measured
# over the given seconds from the kernel's accounting of the process.
#   benchmarks/running_share.sh PROGRAM DRIVERS [SECONDS] [WARM_UP_SECONDS]
# DRIVERS is the CAPTURE_DRIVERS table, e.g. image:still.bmp (relative to a
# scratch directory holding a 640 x 480 still picture named still.bmp) or
# v4l2:/dev/video0. RUNNING_SHARE_OPEN=0 measures the program left unopened.
# Prints one JSON object: share_percent, rss_mib.
set -euo pipefail
exe=$(realpath "$1")
drivers=$2
seconds=${3:-60}
warm_up=${4:-5}
work=$(mktemp -d)
app_pid=""
source "$(dirname "$0")/../tests/support/x_server.sh"
trap 'kill $x_server_pid $app_pid 2>/dev/null || true; rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR=$work
start_x_server 1024 768 "$work/xvfb.log" || { echo "running_share: no X server could be reached" >&2; exit 1; }
cd "$work"
convert -size 640x480 -seed 1 plasma:fractal -type TrueColor BMP3:still.bmp
CAPTURE_DRIVERS=$drivers "$exe" >"$work/app.log" 2>&1 &
app_pid=$!
wait_for_main_window "$work/app.log" || { echo "running_share: the program showed no window" >&2; exit 1; }
[ "${RUNNING_SHARE_OPEN:-1}" = 0 ] || xdotool mousemove $((X + 40)) $((Y + 348)) click 1  # 開啟 (open)
sleep "$warm_up"
ticks=$(getconf CLK_TCK)
cpu() { awk '{ print $14 + $15 }' "/proc/$app_pid/stat"; }
before=$(cpu)
start=$(date +%s.%N)
sleep "$seconds"
after=$(cpu)
end=$(date +%s.%N)
rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$app_pid/status")
python3 -c "import sys; b,a,s,e,t,r=map(float,sys.argv[1:]); print('{\"share_percent\": %.3f, \"seconds\": %.1f, \"rss_mib\": %.1f}' % (100*(a-b)/t/(e-s), e-s, r/1024))" \
  "$before" "$after" "$start" "$end" "$ticks" "$rss"
