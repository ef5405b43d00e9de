#!/usr/bin/env bash
# The running program on a PipeWire camera that sends what a webcam sends: a
# virtual camera (tests/pipewire/virtual_camera.c) with a camera-like picture
# (benchmarks/CameraLikeJpeg.cpp: gradients under a sensor's grain, 4:2:2) as
# Motion JPEG or raw, the real program under Xvfb, "開啟" clicked. Over the
# measured seconds: the program's share of a core (user and system time of
# all its threads, /proc/PID/stat), its private memory (Private_Clean +
# Private_Dirty of /proc/PID/smaps_rollup) and resident memory at the end, and
# the frames a second its preview made (the driver's debug line at close).
# In the same run, the cost of decoding only the panel's region of the same
# frame (mjpeg_region_cost), the limit the preview is held to.
# The daemon and the camera are not counted.
#
#   benchmarks/pipewire_camera.sh BUILD_DIR FORMAT WIDTHxHEIGHT [SECONDS] [QUALITY]
# FORMAT: mjpg or yuy2 (or another of the virtual camera's). Prints one JSON object.
set -euo pipefail
build=$(realpath "$1")
format=$2
size=$3
seconds=${4:-20}
quality=${5:-85}
warm_up=${PROBE_WARM_UP:-4}
fps=30
here=$(cd "$(dirname "$0")" && pwd)
for tool in pipewire wireplumber dbus-daemon Xvfb xdotool; do
  command -v $tool >/dev/null || { echo "pipewire_camera: $tool missing (run scripts/setup.sh test)" >&2; exit 1; }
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
"$build/benchmarks/camera_like_jpeg" "${size%x*}" "${size#*x}" "$quality" "$work/picture.jpg"
pw_start "$work/graph"
start_x_server 1024 768 "$work/xvfb.log"
"$build/tests/virtual_camera" orvane-probe-camera --formats "$format" --sizes "$size" --fps $fps --picture "$work/picture.jpg" \
  >"$work/camera.log" 2>&1 &
cam_pid=$!
sleep 1
mkdir -p "$work/app"
(cd "$work/app" && CAPTURE_DRIVERS=pipewire:orvane-probe-camera QT_QPA_PLATFORM=xcb QT_LOGGING_RULES="capture.pipewire.debug=true" \
  exec "$build/app/Orvane") >"$work/app.log" 2>&1 &
app_pid=$!
wait_for_main_window "$work/app.log" || { echo "pipewire_camera: the program showed no window" >&2; exit 1; }
xdotool mousemove $((X + 40)) $((Y + 348)) click 1   # 開啟 (open)
sleep "$warm_up"
ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$app_pid/stat"; }
t0=$(date +%s%N); c0=$(cpu_ticks)
sleep "$seconds"
t1=$(date +%s%N); c1=$(cpu_ticks)
private_kb=$(awk '/^Private_(Clean|Dirty):/ { s += $2 } END { print s }' "/proc/$app_pid/smaps_rollup")
rss_kb=$(awk '/^VmRSS/ { print $2 }' "/proc/$app_pid/status")
kill $app_pid; wait $app_pid 2>/dev/null || true; app_pid=""
kill $cam_pid; wait $cam_pid 2>/dev/null || true; cam_pid=""
made=$(grep -o 'made [0-9]* frames for the view in [0-9]* ms' "$work/app.log" | tail -1 || true)
# The panel's region of the same frame, decoded alone on this machine now.
region=$("$build/benchmarks/mjpeg_region_cost" "$work/picture.jpg" "${PROBE_REGION:-357x297}")
python3 - "$format" "$size" "$quality" "$((c1 - c0))" "$ticks" "$((t1 - t0))" "$private_kb" "$rss_kb" "$region" "$fps" "$made" \
  "$(stat -c %s "$work/picture.jpg")" <<'PY'
import json, re, sys
fmt, size, quality, cpu, hz, ns, private, rss, region, fps, made, jpeg = sys.argv[1:]
share = 100 * int(cpu) / int(hz) / (int(ns) / 1e9)
region_ms = float(region)
limit = region_ms * int(fps) / 10
m = re.match(r'made (\d+) frames for the view in (\d+) ms', made)
out = {"format": fmt, "size": size, "quality": int(quality), "frame_kb": round(int(jpeg) / 1000),
       "seconds": round(int(ns) / 1e9, 1), "share_percent": round(share, 2),
       "region_decode_ms": round(region_ms, 3), "region_share_percent": round(limit, 2),
       "ratio_to_region": round(share / limit, 2) if limit > 0 else None,
       "private_mb": round(int(private) / 1000, 1), "rss_mib": round(int(rss) / 1024, 1)}
if m: out["frames_per_second"] = round(int(m.group(1)) / (int(m.group(2)) / 1000), 1)
print(json.dumps(out))
PY
