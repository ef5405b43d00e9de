#!/usr/bin/env bash
# The share of a core the program takes to preview a 1280 x 720, 30 frames a
# second PipeWire camera, once with raw YUY2 frames and once with Motion JPEG:
# the program's own CPU time (user and system, all its threads) over a stretch
# of preview, with its snapshot and threshold timers running as a user has them.
# The daemon and the camera (tests/pipewire/virtual_camera.c) are not counted.
#
#   benchmarks/pipewire_preview.sh BUILD_DIR OUT.json [SECONDS]
set -euo pipefail
build=$(realpath "$1")
out=$2
seconds=${3:-10}
here=$(cd "$(dirname "$0")" && pwd)
for tool in pipewire wireplumber dbus-daemon Xvfb xdotool; do
  command -v $tool >/dev/null || { echo "pipewire_preview: $tool missing (run scripts/setup.sh test)" >&2; exit 1; }
done
work=$(mktemp -d)
cam_pid="" app_pid=""
source "$here/../tests/pipewire/pipewire_graph.sh"
source "$here/../tests/support/x_server.sh"
cleanup() {
  kill $cam_pid $app_pid $x_server_pid 2>/dev/null || true
  pw_stop
  rm -rf "$work"
}
trap cleanup EXIT
pw_start "$work/graph"
start_x_server 1024 768 "$work/xvfb.log"
ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

share() {  # FORMAT: prints the share of a core, in percent
  "$build/tests/virtual_camera" orvane-bench-camera --formats "$1" --sizes 1280x720 --fps 30 >>"$work/camera.log" 2>&1 &
  cam_pid=$!
  sleep 1
  mkdir -p "$work/app-$1"
  (cd "$work/app-$1" && CAPTURE_DRIVERS=pipewire:orvane-bench-camera QT_QPA_PLATFORM=xcb exec "$build/app/Orvane") >"$work/app.log" 2>&1 &
  app_pid=$!
  wait_for_main_window "$work/app.log" || { echo "pipewire_preview: the program showed no window" >&2; exit 1; }
  xdotool mousemove $((X + 40)) $((Y + 348)) click 1   # 開啟 (open)
  sleep 3                                              # past connecting and the first snapshots
  local t0 c0 t1 c1
  t0=$(date +%s%N); c0=$(cpu_ticks $app_pid)
  sleep "$seconds"
  t1=$(date +%s%N); c1=$(cpu_ticks $app_pid)
  kill $app_pid; wait $app_pid 2>/dev/null || true; app_pid=""
  kill $cam_pid; wait $cam_pid 2>/dev/null || true; cam_pid=""
  awk -v c=$((c1 - c0)) -v hz="$ticks" -v ns=$((t1 - t0)) 'BEGIN { printf "%.1f", 100 * c / hz / (ns / 1e9) }'
}
yuy2=$(share yuy2)
mjpg=$(share mjpg)
cat >"$out" <<JSON
{"pipewire_preview": [
  {"name": "PipeWirePreview/1280x720x30/YUY2", "core_percent": $yuy2},
  {"name": "PipeWirePreview/1280x720x30/MotionJpeg", "core_percent": $mjpg}
]}
JSON
echo "pipewire_preview: share of a core over ${seconds} s: YUY2 $yuy2 %, Motion JPEG $mjpg %"
