#!/usr/bin/env bash
# The real program on a Wayland compositor (weston, headless, drawing into
# memory), at output scales 1 and 2: it runs natively with nothing on standard
# error, shows its window and the live picture, and its connect box and the
# driver's source dialog are children of the main window (xdg_toplevel
# set_parent: weston places them itself). Driven through AT-SPI, since the
# compositor takes no synthetic input; looked at through weston's screenshots.
# Skips (77) without weston.
# Usage: run_wayland_test.sh <program> [directory to keep the screenshots in]
set -euo pipefail
source "$(dirname "$0")/../support/atspi_session.sh"
exe=$(realpath "$1")
keep=${2:+$(realpath "$2")}
for tool in weston weston-screenshooter; do
  command -v $tool >/dev/null || { echo "wayland test: SKIPPED, $tool missing (scripts/setup.sh test installs it)"; exit 77; }
done
for tool in convert dbus-run-session; do
  command -v $tool >/dev/null || { echo "wayland test: $tool missing (run scripts/setup.sh test)"; exit 1; }
done
atspi_ready || { echo "wayland test: no Python with pyatspi, or no private bus (run scripts/setup.sh test)"; exit 1; }
work=$(mktemp -d)
app_pid="" weston_pid=""
trap 'kill $app_pid $weston_pid 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"
# A Wayland session and nothing else: no X server to fall back on.
unset DISPLAY QT_QPA_PLATFORM
export XDG_SESSION_TYPE=wayland XDG_RUNTIME_DIR=$work/run WAYLAND_DISPLAY=orvane-test
mkdir -m 700 "$XDG_RUNTIME_DIR"
atspi_runtime_dir
# A grey background without a panel, so that colour on the screen is the program's.
cat >weston.ini <<'INI'
[shell]
background-color=0xff404040
panel-position=none
INI

status=0
fail() { echo "wayland test: $*"; status=1; }

# start_weston SCALE: 1280 x 960 logical pixels (SCALE times as many in the
# screenshots); --debug offers the screenshot
# protocol, --idle-time=0 keeps the output from going to sleep.
start_weston() {
  weston --backend=headless-backend.so --use-pixman --width=1280 --height=960 --scale="$1" \
    --socket="$WAYLAND_DISPLAY" --config="$work/weston.ini" --idle-time=0 --debug >"$work/weston-$1.log" 2>&1 &
  weston_pid=$!
  for _ in $(seq 100); do
    [ -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" ] && return 0
    kill -0 $weston_pid 2>/dev/null || break
    sleep 0.1
  done
  echo "wayland test: weston did not start"; cat "$work/weston-$1.log"; exit 1
}
stop_weston() { kill $weston_pid; wait $weston_pid 2>/dev/null || true; weston_pid=""; }

# start_app DRIVERS LOG: the program, its Wayland requests logged beside its errors.
start_app() {
  CAPTURE_DRIVERS=$1 WAYLAND_DEBUG=client "$exe" >"$work/$2" 2>&1 &
  app_pid=$!
  atspi wait Orvane frame 'Orvane V1.0' || { echo "wayland test: no main window"; complaints "$2"; exit 1; }
}
end_app() {
  atspi press Orvane 'push button' '結束程式'
  for _ in $(seq 50); do kill -0 $app_pid 2>/dev/null || break; sleep 0.1; done
  set +e; wait $app_pid; code=$?; set -e
  app_pid=""
  [ "$code" -eq 0 ] || fail "$1: exit code $code"
}
# What the program wrote to standard error: everything but its Wayland request log.
complaints() { grep -v '^\[ *[0-9]*\.[0-9]*\] ' "$work/$1" || true; }
# Whether a second toplevel was made a child of the first, the main window.
# The protocol log names objects as interface@id, and as interface#id from
# libwayland 1.23 on (Debian 13).
child_of_main() {
  local main
  main=$(grep -E -o -m1 'get_toplevel\(new id xdg_toplevel[@#][0-9]+\)' "$work/$1" | grep -E -o 'xdg_toplevel[@#][0-9]+' || true)
  [ -n "$main" ] && grep -E -q "xdg_toplevel[@#][0-9]+\.set_parent\($main\)" "$work/$1"
}
# shot NAME: the whole output as NAME.png, once the program has drawn.
shot() {
  sleep 1
  rm -f wayland-screenshot-*.png
  timeout 20 weston-screenshooter >/dev/null 2>&1 || fail "no screenshot $1"
  mv wayland-screenshot-*.png "$1.png" 2>/dev/null || return 0
  [ -z "$keep" ] || cp "$1.png" "$keep/"
}
# The share of the screen in fully saturated colour: the pattern's colour bars.
colourful() { convert "$1.png" -colorspace HSL -channel G -separate +channel -threshold 90% -format '%[fx:mean]' info:; }

for scale in 1 2; do
  start_weston $scale
  # The window, then the live picture, then the source dialog.
  start_app pattern app-$scale.log
  shot "start-$scale"
  atspi press Orvane 'push button' '開啟'
  atspi wait Orvane image 'Capture Window'
  shot "live-$scale"
  atspi press Orvane 'push button' '設定攝影機'
  atspi wait Orvane dialog 'Video Source'
  shot "source-$scale"
  child_of_main app-$scale.log || fail "scale $scale: the source dialog is no child of the main window"
  atspi press Orvane 'push button' 'Cancel'
  end_app "scale $scale"
  # The connect box when no camera answers.
  start_app none box-$scale.log
  atspi press Orvane 'push button' '開啟'
  atspi wait Orvane alert Orvane
  atspi wait Orvane label '攝影機連接失敗..'
  shot "box-$scale"
  child_of_main box-$scale.log || fail "scale $scale: the connect box is no child of the main window"
  atspi press Orvane 'push button' 'OK'
  end_app "scale $scale, after the box"
  stop_weston

  for log in app-$scale.log box-$scale.log; do
    [ -z "$(complaints $log)" ] || { fail "scale $scale: the program complained on standard error:"; complaints $log; }
  done
  size=$(identify -format '%wx%h' "start-$scale.png" 2>/dev/null || echo none)
  [ "$size" = "$((1280 * scale))x$((960 * scale))" ] || fail "scale $scale: screenshot of $size"
  before=$(colourful "start-$scale") live=$(colourful "live-$scale")
  echo "scale $scale: saturated share of the screen $before at start, $live live"
  awk -v b="$before" -v l="$live" 'BEGIN { exit !(b < 0.001 && l > 0.01) }' || fail "scale $scale: no live picture on the screen"
done
exit $status
