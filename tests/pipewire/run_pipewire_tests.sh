#!/usr/bin/env bash
# PipeWire cameras against a real daemon, started here as a desktop session has
# one (a private session bus, pipewire, wireplumber), with the virtual camera
# of tests/pipewire/virtual_camera.c:
#  1. the driver and the component (pipewire_tests), the same camera as
#     /dev/video0 through pw-v4l2, and then the daemon ending under a connected
#     camera, which needs a daemon of its own;
#  2. the real program with CAPTURE_DRIVERS unset and no V4L2 device: "開啟"
#     shows the camera's moving picture, 2.bmp has its size, the threshold view
#     shows it cut; the camera leaving stops the picture with one log line and
#     the window stays, and "關閉" then "開啟" connect it again once it is back;
#  3. the real program again: a brightness set in its source dialog is the
#     camera's again after a restart.
# Answers 77, skipped, where PipeWire is not installed.
#   run_pipewire_tests.sh PIPEWIRE_TESTS VIRTUAL_CAMERA ORVANE
set -euo pipefail
tests=$(realpath "$1") camera=$(realpath "$2") exe=$(realpath "$3")
for tool in pipewire wireplumber dbus-daemon pw-cli; do
  command -v $tool >/dev/null || { echo "pipewire tests: $tool is not installed (scripts/setup.sh test); skipped"; exit 77; }
done
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
cam_pid="" app_pid=""
source "$here/pipewire_graph.sh"
source "$here/../support/x_server.sh"
cleanup() {
  kill $cam_pid $app_pid $x_server_pid 2>/dev/null || true
  pw_stop
  rm -rf "$work"
}
trap cleanup EXIT
status=0
export QT_QPA_PLATFORM=offscreen ORVANE_VIRTUAL_CAMERA=$camera

pw_start "$work/graph"
"$tests" --gtest_filter=-PipeWireTest.DaemonEndingStopsThePicture || status=1
# The same camera as a V4L2 device, through PipeWire's shim for V4L2 programs.
if readelf -d "$tests" | grep -Eq 'NEEDED.*lib(asan|tsan)'; then
  # Preloaded ahead of the sanitizer's runtime, the shim and its interceptors
  # do not work together (the program refuses to start, or spins when told to).
  echo "pipewire tests: the V4L2 shim test is the normal build's alone; SKIPPED under the sanitizers"
elif command -v pw-v4l2 >/dev/null; then
  ORVANE_V4L2_SHIM=1 pw-v4l2 "$tests" --gtest_filter='Formats/PipeWireV4l2ShimTest.*' || status=1
else
  echo "pipewire tests: pw-v4l2 is not installed (scripts/setup.sh test); the V4L2 shim test SKIPPED"
fi
ORVANE_PIPEWIRE_DAEMON_PIDS="${pw_daemon_pids[*]}" "$tests" --gtest_filter=PipeWireTest.DaemonEndingStopsThePicture || status=1
pw_daemon_pids=()
pw_start_daemon "$work/graph"


# The real program, as a user starts it on a machine whose only camera is a
# PipeWire one.
start_x_server 1024 768 "$work/xvfb.log" || { echo "pipewire tests: no X server could be reached"; exit 1; }
start_camera() {
  "$camera" orvane-desk-camera --sizes 640x480 >>"$work/camera.log" 2>&1 &
  cam_pid=$!
  for _ in $(seq 50); do pw-dump 2>/dev/null | grep -q '"node.name": "orvane-desk-camera"' && return 0; sleep 0.1; done
  echo "pipewire tests: the camera did not appear"; cat "$work/camera.log"; exit 1
}
stop_camera() { kill $cam_pid; wait $cam_pid 2>/dev/null || true; cam_pid=""; }
click() { xdotool mousemove $((X + $1)) $((Y + $2)) click 1; }
pixel() { convert "$1" -format "%[pixel:p{$2,$3}]" info:; }
# The left panel's picture (EzCapCamera1 at 2,22 in GroupBox1), as a checksum.
panel() { import -window root "$work/shot.png"; convert "$work/shot.png" -crop 320x240+$((X + 2))+$((Y + 22)) +repage -format '%#' info:; }
# The moving square leaves the panel for most of a second in every two, so
# "moves" waits (up to ten seconds) for the picture to change at all, and
# "still" asks that it stay the same for a second.
moves() {
  local first
  first=$(panel)
  for _ in $(seq 40); do
    sleep 0.25
    [ "$(panel)" != "$first" ] && return 0
  done
  return 1
}
still() {
  local first
  first=$(panel); sleep 1; [ "$(panel)" = "$first" ]
}
fail() { echo "pipewire tests: $*"; status=1; }

start_camera
mkdir "$work/app" && cd "$work/app"
env -u CAPTURE_DRIVERS QT_QPA_PLATFORM=xcb "$exe" >"$work/app.log" 2>&1 &
app_pid=$!
wait_for_main_window "$work/app.log" || { echo "pipewire tests: the program showed no window" >&2; exit 1; }

click 40 348                       # 開啟 (open)
sleep 1.5
moves || fail "the camera's picture does not move after 開啟"
for _ in $(seq 40); do [ -s 2.bmp ] && break; sleep 0.25; done
size=$(identify -format '%w x %h' 2.bmp 2>/dev/null || echo none)
[ "$size" = "640 x 480" ] || fail "2.bmp is $size, not the camera's 640 x 480"
# The threshold view (Image2 at 370,22) cuts the camera's grey ramp at 80:
# black at its dark left end, white further right.
cut_dark="" cut_light=""
for _ in $(seq 40); do
  sleep 0.5
  import -window root "$work/cut.png"
  cut_dark=$(pixel "$work/cut.png" $((X + 370 + 5)) $((Y + 22 + 20)))
  cut_light=$(pixel "$work/cut.png" $((X + 370 + 250)) $((Y + 22 + 20)))
  [ "$cut_dark" != "$cut_light" ] && break
done
case "$cut_dark" in srgb\(0,0,0\)|black|gray\(0\)) ;; *) fail "the cut's dark end should be black, got $cut_dark" ;; esac
case "$cut_light" in srgb\(255,255,255\)|white|gray\(255\)) ;; *) fail "the cut's light part should be white, got $cut_light" ;; esac

# The camera leaves: the picture stops, one line says so, no box, the window stays.
stop_camera
sleep 1.5
still || fail "the picture still moves with the camera gone"
kill -0 $app_pid 2>/dev/null || fail "the program ended with the camera"
lines=$(grep -c '^capture.pipewire: .*let go as if unplugged' "$work/app.log" || true)
[ "$lines" = 1 ] || fail "expected one log line for the camera leaving, got $lines"
windows=$(xdotool search --onlyvisible --pid $app_pid 2>/dev/null | wc -l)
[ "$windows" -le 1 ] || fail "a box opened when the camera left ($windows windows)"
# Back again: 關閉 and 開啟 connect it once more.
start_camera
click 128 348                      # 關閉 (close)
sleep 0.3
click 40 348                       # 開啟 (open)
sleep 1.5
moves || fail "the camera's picture does not come back after 開啟"

click 680 372                      # 結束程式 (exit program)
for _ in $(seq 50); do kill -0 $app_pid 2>/dev/null || break; sleep 0.1; done
set +e; wait $app_pid; code=$?; set -e
app_pid=""
[ "$code" -eq 0 ] || fail "the program ended with $code"

# A choice kept through a restart: the brightness set in the source dialog
# ("設定攝影機") is the camera's again when the program next starts, though
# the camera itself started afresh meanwhile.
ramp_dark_end() { convert 2.bmp -format '%[fx:int(255*p{0,60}.r+0.5)]' info: 2>/dev/null || echo none; }
start_kept_camera() {
  "$camera" orvane-kept-camera --sizes 640x480 --formats bgr --brightness >>"$work/camera.log" 2>&1 &
  cam_pid=$!
  for _ in $(seq 50); do pw-dump 2>/dev/null | grep -q '"node.name": "orvane-kept-camera"' && return 0; sleep 0.1; done
  echo "pipewire tests: the camera did not appear"; cat "$work/camera.log"; exit 1
}
run_program() {
  rm -f 2.bmp
  env CAPTURE_DRIVERS=pipewire:orvane-kept-camera QT_QPA_PLATFORM=xcb "$exe" >>"$work/app.log" 2>&1 &
  app_pid=$!
  wait_for_main_window "$work/app.log" || { echo "pipewire tests: the program showed no window" >&2; exit 1; }
  click 40 348                     # 開啟 (open)
  for _ in $(seq 40); do [ -s 2.bmp ] && break; sleep 0.25; done
}
end_program() {
  click 680 372                    # 結束程式 (exit program)
  for _ in $(seq 50); do kill -0 $app_pid 2>/dev/null || break; sleep 0.1; done
  wait $app_pid 2>/dev/null || true
  app_pid=""
}
start_kept_camera
run_program
[ "$(ramp_dark_end)" = 0 ] || fail "the ramp's dark end is $(ramp_dark_end) before any choice, not 0"
click 128 380                      # 設定攝影機 (set up camera): the source dialog
dialog=""
for _ in $(seq 50); do dialog=$(xdotool search --onlyvisible --name '^Video Source$' 2>/dev/null | head -1 || true); [ -n "$dialog" ] && break; sleep 0.1; done
if [ -z "$dialog" ]; then
  fail "the source dialog did not open"
else
  # The brightness slider has the focus: all the way up, then OK.
  xdotool windowfocus --sync "$dialog" key End Return
  for _ in $(seq 50); do xdotool search --onlyvisible --name '^Video Source$' >/dev/null 2>&1 || break; sleep 0.1; done
fi
end_program
stop_camera
start_kept_camera
mkdir -p "$work/kept" && cd "$work/kept"
run_program
lit=none
for _ in $(seq 20); do lit=$(ramp_dark_end); [ "$lit" = 127 ] && break; sleep 0.25; done
[ "$lit" = 127 ] || fail "after a restart the ramp's dark end is $lit, not 127: the brightness chosen was not given back"
grep -q '"0x' "$XDG_CONFIG_HOME/orvane/cameras.json" 2>/dev/null || fail "no control kept in $XDG_CONFIG_HOME/orvane/cameras.json"
end_program
stop_camera
[ $status -eq 0 ] || { echo "--- program log"; cat "$work/app.log"; }
exit $status
