#!/usr/bin/env bash
# The Wayland compositor goes away under a recording: the program that embeds
# the component records natively on weston, which is then ended by TERM and,
# in a second run, by KILL. The toolkit ends the process from a thread of its
# own; the recording must be complete under its name by then, as on X11.
# Skips (77) without weston.
#   tests/entry/run_compositor_lost_test.sh RECORDING_PROGRAM
set -euo pipefail
exe=$(realpath "$1")
fail() { echo "compositor lost test: $*" >&2; exit 1; }
command -v weston >/dev/null || { echo "compositor lost test: SKIPPED, weston missing (scripts/setup.sh test installs it)"; exit 77; }
command -v ffprobe >/dev/null || fail "ffprobe missing (run scripts/setup.sh test)"
work=$(mktemp -d)
app_pid="" weston_pid=""
trap 'kill $app_pid $weston_pid 2>/dev/null || true; rm -rf "$work"' EXIT
unset DISPLAY
export XDG_RUNTIME_DIR=$work/runtime XDG_SESSION_TYPE=wayland WAYLAND_DISPLAY=orvane-lost QT_QPA_PLATFORM=wayland
mkdir -m 700 "$XDG_RUNTIME_DIR"
# Sixteen uncompressed frames of the pattern (320 x 240, three bytes a pixel):
# more than half a second of the recording is in its file.
enough=$((16 * 320 * 240 * 3))

for signal in TERM KILL; do
  run=$work/$signal
  mkdir -p "$run/files"
  weston --backend=headless-backend.so --use-pixman --socket="$WAYLAND_DISPLAY" --idle-time=0 >"$run/weston.log" 2>&1 &
  weston_pid=$!
  for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" ] && break; sleep 0.1; done
  [ -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" ] || { cat "$run/weston.log"; fail "weston did not start"; }

  cd "$run/files"
  CAPTURE_DRIVERS=pattern "$exe" clip.avi >"$run/app.log" 2>&1 &
  app_pid=$!
  size=0
  for _ in $(seq 300); do
    part=$(compgen -G 'clip.avi.unfinished-*' | head -1 || true)
    size=$( [ -n "$part" ] && stat -c %s -- "$part" 2>/dev/null || echo 0)
    [ "$size" -ge "$enough" ] && break
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ "$size" -ge "$enough" ] || { cat "$run/app.log"; fail "$signal: the recording never got going (part file of $size bytes)"; }
  kill -"$signal" "$weston_pid"
  wait "$weston_pid" 2>/dev/null || true
  weston_pid=""
  for _ in $(seq 300); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$app_pid" 2>/dev/null && { cat "$run/app.log"; fail "$signal: the program outlived its compositor by 30 s"; }
  set +e; wait "$app_pid"; code=$?; set -e
  app_pid=""
  grep -q 'Wayland connection broke' "$run/app.log" || { cat "$run/app.log"; fail "$signal: the program ended ($code) without losing its compositor"; }

  files=$(ls -A)
  [ "$files" = clip.avi ] || { cat "$run/app.log"; fail "$signal: left '$(echo $files)' instead of the complete clip.avi"; }
  frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 clip.avi)
  [ "${frames:-0}" -ge 16 ] || fail "$signal: clip.avi holds $frames frames, fewer than were written before the end"
  # The index, which a killed recording lacks, is there.
  grep -qa idx1 clip.avi || fail "$signal: clip.avi has no index"
  echo "compositor lost test: weston ended by $signal, exit code $code, clip.avi complete with $frames frames"
  cd "$work"
done
echo "compositor lost test: passed"
