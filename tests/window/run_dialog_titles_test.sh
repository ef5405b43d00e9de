#!/usr/bin/env bash
# Dialogs and message boxes on a Wayland compositor (weston, headless) at
# output scales 1 and 2, where Qt draws their title bars and elides a title
# that does not fit: the probe checks that each is wide enough for its whole
# title and a child of the main window. Skips (77) without weston.
# Usage: run_dialog_titles_test.sh <dialog_title_probe>
set -euo pipefail
probe=$(realpath "$1")
command -v weston >/dev/null || { echo "dialog titles test: SKIPPED, weston missing (scripts/setup.sh test installs it)"; exit 77; }
work=$(mktemp -d)
weston_pid=""
trap 'kill $weston_pid 2>/dev/null || true; rm -rf "$work"' EXIT
unset DISPLAY
export QT_QPA_PLATFORM=wayland XDG_SESSION_TYPE=wayland XDG_RUNTIME_DIR=$work/run WAYLAND_DISPLAY=orvane-titles
mkdir -m 700 "$XDG_RUNTIME_DIR"
status=0
for scale in 1 2; do
  weston --backend=headless-backend.so --use-pixman --width=1280 --height=960 --scale=$scale \
    --socket="$WAYLAND_DISPLAY" --idle-time=0 >"$work/weston-$scale.log" 2>&1 &
  weston_pid=$!
  for _ in $(seq 100); do
    [ -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" ] && break
    kill -0 $weston_pid 2>/dev/null || break
    sleep 0.1
  done
  [ -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" ] || { echo "dialog titles test: weston did not start"; cat "$work/weston-$scale.log"; exit 1; }
  echo "scale $scale:"
  timeout 60 "$probe" || { echo "dialog titles test: scale $scale: a window is too narrow for its title or no child"; status=1; }
  kill $weston_pid; wait $weston_pid 2>/dev/null || true; weston_pid=""
done
exit $status
