#!/usr/bin/env bash
# Starts the real program in a real X server, as a user would:
#  1. with the test pattern: clicks "開啟", checks from screenshots that the left
#     panel shows a moving picture, clicks "結束程式" and checks the exit code;
#  2. with a still image: opens, waits for the threshold view, and compares the
#     right-hand picture with the expected black-and-white cut.
set -euo pipefail
exe=$(realpath "$1")
for tool in Xvfb xdotool import; do
  command -v $tool >/dev/null || { echo "window test: $tool missing (run scripts/setup.sh)"; exit 1; }
done
work=$(mktemp -d)
app_pid=""
source "$(dirname "$0")/../support/x_server.sh"
trap 'kill $x_server_pid $app_pid 2>/dev/null || true; rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR=$work
start_x_server 1024 768 "$work/xvfb.log" || { echo "window test: no X server could be reached"; cat "$work/xvfb.log"; exit 1; }

cd "$work"
start_app() {
  CAPTURE_DRIVERS=$1 "$exe" >"$work/app.log" 2>&1 &
  app_pid=$!
  wait_for_main_window "$work/app.log" || { echo "window test: the program showed no window" >&2; exit 1; }
}
click() { xdotool mousemove $((X + $1)) $((Y + $2)) click 1; }
pixel() { convert "$1" -format "%[pixel:p{$2,$3}]" info:; }
exit_app() {
  click 680 372                    # 結束程式 (exit program)
  for _ in $(seq 50); do kill -0 $app_pid 2>/dev/null || break; sleep 0.1; done
  if kill -0 $app_pid 2>/dev/null; then echo "window test: the program did not end"; exit 1; fi
  set +e; wait $app_pid; code=$?; set -e
  app_pid=""
  echo "exit code $code"
  [ "$code" -eq 0 ] || status=1
}
status=0

start_app pattern
import -window root "$work/before.png"
click 40 348                       # 開啟 (open)
sleep 1
import -window root "$work/open1.png"
sleep 0.5
import -window root "$work/open2.png"

# The pattern's first bar (white) and second (yellow) inside EzCapCamera1 (at 2,22 in GroupBox1).
white=$(pixel "$work/open1.png" $((X + 12)) $((Y + 40)))
yellow=$(pixel "$work/open1.png" $((X + 62)) $((Y + 40)))
before=$(pixel "$work/before.png" $((X + 12)) $((Y + 40)))
# The moving square lies in the strip below the bars and the ramp.
strip1=$(convert "$work/open1.png" -crop 320x40+$((X + 2))+$((Y + 22 + 200)) +repage -format '%#' info:)
strip2=$(convert "$work/open2.png" -crop 320x40+$((X + 2))+$((Y + 22 + 200)) +repage -format '%#' info:)
echo "before=$before white=$white yellow=$yellow strips: $strip1 $strip2"
case "$white" in srgb\(255,255,255\)|white) ;; *) echo "window test: expected white bar, got $white"; status=1 ;; esac
case "$yellow" in srgb\(255,255,0\)|yellow) ;; *) echo "window test: expected yellow bar, got $yellow"; status=1 ;; esac
[ "$before" != "$white" ] || { echo "window test: the panel looked the same before opening"; status=1; }
[ "$strip1" != "$strip2" ] || { echo "window test: the picture did not move"; status=1; }

exit_app

# A still image of grey 81 (luminance 80: black at threshold 80) on the left and
# grey 82 (luminance 81: white) on the right.
convert -size 20x30 xc:'rgb(81,81,81)' -size 20x30 xc:'rgb(82,82,82)' +append "$work/still.png"
start_app "image:$work/still.png"
click 40 348                       # 開啟 (open)
# The first threshold tick comes two seconds after opening; allow for a slow machine.
for _ in $(seq 40); do
  sleep 0.5
  import -window root "$work/cut.png"
  [ "$(pixel "$work/cut.png" $((X + 370 + 30)) $((Y + 22 + 10)))" != "$(pixel "$work/cut.png" $((X + 370 + 60)) $((Y + 22 + 10)))" ] && break
done
[ -s "$work/2.bmp" ] || { echo "window test: no 2.bmp was saved"; status=1; }
# Image2 sits at 2,22 inside GroupBox2 (at 368,0): the cut starts at 370,22.
left=$(pixel "$work/cut.png" $((X + 370 + 5)) $((Y + 22 + 10)))
right=$(pixel "$work/cut.png" $((X + 370 + 30)) $((Y + 22 + 10)))
outside=$(pixel "$work/cut.png" $((X + 370 + 60)) $((Y + 22 + 10)))
echo "cut: left=$left right=$right beyond=$outside"
case "$left" in srgb\(0,0,0\)|black|gray\(0\)) ;; *) echo "window test: grey 81 should be black, got $left"; status=1 ;; esac
case "$right" in srgb\(255,255,255\)|white|gray\(255\)) ;; *) echo "window test: grey 82 should be white, got $right"; status=1 ;; esac
[ "$outside" != "$right" ] || { echo "window test: the cut is not drawn at its natural size"; status=1; }
exit_app
exit $status
