#!/usr/bin/env bash
# The real program, started as a user would in a directory of its own, meeting
# files that once hung or killed it:
#  - "2.bmp" a FIFO, or a link to /dev/zero: the threshold view says it cannot
#    open the file, and the program goes on answering;
#  - a file-size limit smaller than a snapshot: no signal ends the program, no
#    snapshot or part file is left, and it ends normally;
#  - a FIFO as the still-image camera: the connection fails at once.
# Each case checks that a message box came up (the program was not stuck), then
# closes it, closes the camera, exits and checks the exit code and the files.
set -euo pipefail
exe=$(realpath "$1")
for tool in Xvfb xdotool; do
  command -v $tool >/dev/null || { echo "program faults: $tool missing (run scripts/setup.sh)"; exit 1; }
done
base=$(mktemp -d)
app_pid=""
source "$(dirname "$0")/../support/x_server.sh"
trap 'kill $app_pid $x_server_pid 2>/dev/null || true; rm -rf "$base"' EXIT
export XDG_RUNTIME_DIR=$base
start_x_server 1024 768 "$base/xvfb.log" || { echo "program faults: no X server could be reached"; cat "$base/xvfb.log"; exit 1; }

status=0
fail() { echo "program faults [$case]: $*"; status=1; }

# Starts the program in a fresh directory $work with the drivers $1, under the
# file-size limit $2 (in KiB, or "unlimited").
start_app() {
  work=$base/$case
  mkdir -p "$work"
  prepare "$work"
  (cd "$work" && ulimit -f "$2" && exec env CAPTURE_DRIVERS="$1" "$exe" >"$base/$case.log" 2>&1) &
  app_pid=$!
  window=""
  for _ in $(seq 100); do
    window=$(xdotool search --onlyvisible --name '^Orvane V1.0$' 2>/dev/null | head -1 || true)
    [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || { fail "no window"; cat "$base/$case.log"; return 1; }
  sleep 0.5
  eval "$(xdotool getwindowgeometry --shell "$window")"
}
click() { xdotool mousemove $((X + $1)) $((Y + $2)) click 1; }
windows() { xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | wc -l; }

# Waits for a box above the main window; false if none came or the program died.
box_appears() {
  for _ in $(seq 100); do
    kill -0 "$app_pid" 2>/dev/null || return 1
    [ "$(windows)" -ge 2 ] && return 0
    sleep 0.1
  done
  return 1
}

# Closes the box, the camera and the program; checks it ended by itself with 0.
close_all() {
  xdotool key Return
  click 128 348                    # 關閉 (close): no further ticks
  sleep 0.3
  while [ "$(windows)" -ge 2 ]; do xdotool key Return; sleep 0.3; done
  click 680 372                    # 結束程式 (exit program)
  for _ in $(seq 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$app_pid" 2>/dev/null; then fail "the program did not end"; kill "$app_pid"; fi
  set +e; wait "$app_pid"; code=$?; set -e
  app_pid=""
  [ "$code" -eq 0 ] || fail "exit code $code"
}

run_case() {
  case=$1
  start_app "$2" "$3" || return 0
  click 40 348                     # 開啟 (open)
  box_appears || { fail "no message box: the program is stuck or gone"; kill -0 "$app_pid" 2>/dev/null || { set +e; wait "$app_pid"; echo "  exit status $?"; set -e; app_pid=""; }; return 0; }
  close_all
  check "$work"
}

prepare() { mkfifo "$1/2.bmp"; }
check() { [ -p "$1/2.bmp" ] || fail "2.bmp is no longer the FIFO"; }
run_case fifo pattern unlimited

prepare() { ln -s /dev/zero "$1/2.bmp"; }
check() { [ "$(readlink "$1/2.bmp")" = /dev/zero ] || fail "2.bmp is no longer the link"; }
run_case devzero pattern unlimited

# A 320 x 240 frame is 230,454 bytes: past a limit of 100 KiB.
prepare() { :; }
check() {
  local left
  left=$(ls -A "$1")
  [ -z "$left" ] || fail "files left: $left"
}
run_case filesizelimit pattern 100

prepare() { mkfifo "$1/camera.png"; }
check() { [ -p "$1/camera.png" ] || fail "camera.png is no longer the FIFO"; }
run_case imagefifo "image:camera.png" unlimited

[ "$status" -eq 0 ] && echo "program faults: all cases passed"
exit $status
