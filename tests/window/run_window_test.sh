#!/usr/bin/env bash
# Starts the real program in a real X server with the test pattern, clicks
# "開啟", checks from a screenshot that the left panel shows a moving picture,
# clicks "結束程式" and checks the exit code.
set -euo pipefail
exe=$(realpath "$1")
for tool in Xvfb xdotool import; do
  command -v $tool >/dev/null || { echo "window test: $tool missing (run scripts/setup.sh)"; exit 1; }
done
work=$(mktemp -d)
trap 'kill $xvfb_pid $app_pid 2>/dev/null || true; rm -rf "$work"' EXIT
display=":$((90 + RANDOM % 400))"
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=$display XDG_RUNTIME_DIR=$work
app_pid=""
for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done

cd "$work"
CAPTURE_DRIVERS=pattern "$exe" >"$work/app.log" 2>&1 &
app_pid=$!
window=""
for _ in $(seq 100); do
  window=$(xdotool search --name '^Orvane V1.0$' 2>/dev/null | head -1 || true)
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "window test: no window titled 'Orvane V1.0'"; cat "$work/app.log"; exit 1; }
sleep 0.5

# Client-area positions from the layout: the window has no frame under a bare X server.
eval "$(xdotool getwindowgeometry --shell "$window")"
click() { xdotool mousemove $((X + $1)) $((Y + $2)) click 1; }
pixel() { convert "$1" -format "%[pixel:p{$2,$3}]" info:; }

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
status=0
case "$white" in srgb\(255,255,255\)|white) ;; *) echo "window test: expected white bar, got $white"; status=1 ;; esac
case "$yellow" in srgb\(255,255,0\)|yellow) ;; *) echo "window test: expected yellow bar, got $yellow"; status=1 ;; esac
[ "$before" != "$white" ] || { echo "window test: the panel looked the same before opening"; status=1; }
[ "$strip1" != "$strip2" ] || { echo "window test: the picture did not move"; status=1; }

click 680 372                      # 結束程式 (exit program)
for _ in $(seq 50); do kill -0 $app_pid 2>/dev/null || break; sleep 0.1; done
if kill -0 $app_pid 2>/dev/null; then echo "window test: the program did not end"; exit 1; fi
set +e; wait $app_pid; code=$?; set -e
app_pid=""
echo "exit code $code"
[ "$code" -eq 0 ] || status=1
exit $status
