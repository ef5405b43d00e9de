#!/usr/bin/env bash
# The connect-failure box opened fifty times on a desktop (an X server with
# openbox): each time, once the window manager has framed it and given it the
# focus, its outer frame is read from the window manager and must sit in the
# middle of the screen. The driver's source dialog, opened a few times, sits
# over the main window instead, as a dialog of that window does.
# Usage: run_box_centring_test.sh <program> [times]
set -euo pipefail
exe=$(realpath "$1")
times=${2:-50}
for tool in Xvfb openbox xdotool xprop xwininfo convert; do
  command -v $tool >/dev/null || { echo "box centring test: $tool missing (run scripts/setup.sh test)"; exit 1; }
done
work=$(mktemp -d)
app_pid=""
source "$(dirname "$0")/../support/x_server.sh"
trap 'kill $app_pid $wm_pid $x_server_pid 2>/dev/null || true; rm -rf "$work"' EXIT
screen_w=1280 screen_h=960
export XDG_RUNTIME_DIR=$work
start_desktop $screen_w $screen_h "$work" || { echo "box centring test: no X server with a window manager could be started"; exit 1; }
status=0
fail() { echo "box centring test: $*"; status=1; }

# Outer frame (fx, fy, fw, fh) of a framed window, from its client area and the
# extents the window manager gave it.
frame_of() {
  local info extents
  info=$(xwininfo -id "$1")
  extents=$(xprop -id "$1" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
  read -r el er et eb <<<"$extents"
  fx=$(($(awk '/Absolute upper-left X/ {print $NF}' <<<"$info") - el))
  fy=$(($(awk '/Absolute upper-left Y/ {print $NF}' <<<"$info") - et))
  fw=$(($(awk '/^ *Width:/ {print $NF}' <<<"$info") + el + er))
  fh=$(($(awk '/^ *Height:/ {print $NF}' <<<"$info") + et + eb))
}
# The program's visible window titled exactly $1 ("" for none).
titled() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$app_pid" --name "$1" 2>/dev/null || true); do
    [ "$(xdotool getwindowname "$w" 2>/dev/null)" = "$1" ] && { echo "$w"; return; }
  done
  return 0
}
# That window, once framed and holding the focus.
wait_for_active() {
  local found
  for _ in $(seq 300); do
    found=$(titled "$1")
    if [ -n "$found" ] && xprop -id "$found" _NET_FRAME_EXTENTS 2>/dev/null | grep -q '=' &&
      [ "$(xdotool getactivewindow 2>/dev/null)" = "$found" ]; then
      echo "$found"
      return 0
    fi
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.05
  done
  return 1
}
wait_gone() {
  for _ in $(seq 200); do
    [ -z "$(titled "$1")" ] && return 0
    sleep 0.05
  done
  return 1
}
start_app() {
  (cd "$work" && CAPTURE_DRIVERS=$1 exec "$exe") >"$work/app-$1.log" 2>&1 &
  app_pid=$!
  main=$(wait_for_active 'Orvane V1.0') || { echo "box centring test: no main window"; cat "$work/app-$1.log"; exit 1; }
}
end_app() {
  kill "$app_pid"
  wait "$app_pid" || fail "exit code $? after SIGTERM"
  app_pid=""
}
# Clicks the button at (x, y) of the main window's client area.
click() { xdotool mousemove --window "$main" "$1" "$2" click 1; }

# ---- The message box, every time in the middle of the screen ----
# A picture for the threshold view, whose timer runs from "開啟" to "關閉"
# whether a camera answered or not: no other box comes between.
convert -size 16x16 xc:gray "BMP3:$work/2.bmp"
start_app none
off=0 worst=0 offsets=""
for i in $(seq "$times"); do
  click 40 348  # 開啟 (open): no camera answers
  box=$(wait_for_active Orvane) || { fail "opening $i: no box"; break; }
  frame_of "$box"
  dx=$((2 * fx + fw - screen_w)) dy=$((2 * fy + fh - screen_h))  # twice the offset from the centre
  dx=${dx#-} dy=${dy#-}
  offsets+=" $((dx / 2)),$((dy / 2))"
  [ $dx -gt $worst ] && worst=$dx
  [ $dy -gt $worst ] && worst=$dy
  if [ $dx -gt 2 ] || [ $dy -gt 2 ]; then
    off=$((off + 1))
    echo "opening $i: frame at $fx,$fy ($fw x $fh), off the screen's centre"
  fi
  xdotool key Return  # to the box, which holds the focus
  wait_gone Orvane || { fail "opening $i: the box did not close"; break; }
  wait_for_active 'Orvane V1.0' >/dev/null || { fail "opening $i: the main window did not get the focus back"; break; }
  click 128 348  # 關閉 (close), which makes "開啟" a button again
done
echo "message box: $off of $times off the screen's centre, the worst by $((worst / 2)) px; offsets (x,y):$offsets"
[ $off -eq 0 ] || fail "$off of $times boxes off the screen's centre"
end_app

# ---- The driver's source dialog, over the main window ----
start_app pattern
click 40 348  # 開啟 (open)
frame_of "$main"
main_x=$((2 * fx + fw)) main_y=$((2 * fy + fh))  # twice the main window's centre
for i in 1 2 3 4 5; do
  click 128 380  # 設定攝影機 (set up camera)
  dialog=$(wait_for_active 'Video Source') || { fail "source dialog $i: not there"; break; }
  frame_of "$dialog"
  dx=$((2 * fx + fw - main_x)) dy=$((2 * fy + fh - main_y))
  echo "source dialog $i: frame at $fx,$fy ($fw x $fh), off the main window's centre by $((dx / 2)),$((dy / 2))"
  # Qt centres it over the main window leaving out its title bar: it stands that much higher.
  [ ${dx#-} -le 4 ] && [ ${dy#-} -le $((2 * et + 4)) ] || fail "source dialog $i: not over the main window"
  xdotool key Escape
  wait_gone 'Video Source' || { fail "source dialog $i: did not close"; break; }
  wait_for_active 'Orvane V1.0' >/dev/null || { fail "source dialog $i: the main window did not get the focus back"; break; }
done
end_app
exit $status
