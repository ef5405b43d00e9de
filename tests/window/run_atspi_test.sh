#!/usr/bin/env bash
# The real program read through AT-SPI on an X server, as a screen reader reads
# it: the main window is a frame named by its title, the threshold's scroll bar
# and edit box are named by their label, the two pictures by theirs, and the
# buttons work through the accessibility interface alone. Prints the tree at
# start and with the camera open.
# Usage: run_atspi_test.sh <program>
set -euo pipefail
source "$(dirname "$0")/../support/atspi_session.sh"
exe=$(realpath "$1")
for tool in Xvfb xdotool dbus-run-session; do
  command -v $tool >/dev/null || { echo "atspi test: $tool missing (run scripts/setup.sh test)"; exit 1; }
done
atspi_ready || { echo "atspi test: no Python with pyatspi, or no private bus (run scripts/setup.sh test)"; exit 1; }
work=$(mktemp -d)
app_pid=""
source "$(dirname "$0")/../support/x_server.sh"
trap 'kill $app_pid $x_server_pid 2>/dev/null || true; rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR=$work
atspi_runtime_dir
start_x_server 1280 960 "$work/xvfb.log" || { echo "atspi test: no X server could be started"; exit 1; }
cd "$work"

status=0
fail() { echo "atspi test: $*"; status=1; }
# has TREE LINE: the tree holds LINE, indentation left out.
has() { sed 's/^ *//' "$work/$1.txt" | grep -qxF -- "$2" || fail "$1: no \"$2\""; }

CAPTURE_DRIVERS=pattern "$exe" >"$work/app.log" 2>&1 &
app_pid=$!
atspi wait Orvane frame 'Orvane V1.0' || { echo "atspi test: no main window"; cat "$work/app.log"; exit 1; }
atspi tree Orvane >start.txt
echo "---- at start ----"; cat start.txt
atspi press Orvane 'push button' '開啟'
atspi wait Orvane image 'Capture Window'
atspi tree Orvane >open.txt
echo "---- with the camera open ----"; cat open.txt

grep -qx "  frame 'Orvane V1.0'" start.txt || fail "the main window is no frame named by its title"
for tree in start open; do
  has $tree "scroll bar '二值化數值' [labelled-by '二值化數值']"
  has $tree "text '二值化數值'"
  has $tree "image '二值化影像' [labelled-by '二值化影像']"
done
has open "image 'Capture Window'"
grep -q "image 'Capture Window'" start.txt && fail "a live picture before 開啟"

atspi press Orvane 'push button' '結束程式'
for _ in $(seq 50); do kill -0 $app_pid 2>/dev/null || break; sleep 0.1; done
set +e; wait $app_pid; code=$?; set -e
app_pid=""
[ "$code" -eq 0 ] || fail "結束程式 through AT-SPI ended the program with exit code $code"
exit $status
