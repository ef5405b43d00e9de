#!/usr/bin/env bash
# The display goes away under a recording: the program that embeds the
# component records on a real X server, which is then killed. The toolkit ends
# the process itself; the recording must be complete under its name by then.
#   tests/entry/run_display_lost_test.sh RECORDING_PROGRAM
set -euo pipefail
exe=$(realpath "$1")
fail() { echo "display lost test: $*" >&2; exit 1; }
for tool in Xvfb xdotool ffprobe; do command -v $tool >/dev/null || fail "$tool missing (run scripts/setup.sh test)"; done
work=$(mktemp -d)
app_pid=""
source "$(dirname "$0")/../support/x_server.sh"
trap 'kill $x_server_pid $app_pid 2>/dev/null || true; rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR=$work
mkdir "$work/run"
start_x_server 640 480 "$work/xvfb.log" || { cat "$work/xvfb.log"; fail "no X server could be reached"; }

cd "$work/run"
CAPTURE_DRIVERS=pattern QT_QPA_PLATFORM=xcb "$exe" clip.avi >"$work/app.log" 2>&1 &
app_pid=$!
for _ in $(seq 200); do compgen -G 'clip.avi.unfinished-*' >/dev/null && break; sleep 0.1; done
compgen -G 'clip.avi.unfinished-*' >/dev/null || { cat "$work/app.log"; fail "the recording never began"; }
sleep 1.5
kill -KILL "$x_server_pid"
wait "$x_server_pid" 2>/dev/null || true
x_server_pid=""
for _ in $(seq 300); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app_pid" 2>/dev/null && { cat "$work/app.log"; fail "the program outlived its display by 30 s"; }
set +e; wait "$app_pid"; code=$?; set -e
app_pid=""
grep -q 'connection broke' "$work/app.log" || { cat "$work/app.log"; fail "the program ended ($code) without losing its display"; }

files=$(ls -A)
[ "$files" = clip.avi ] || { cat "$work/app.log"; fail "left '$(echo $files)' instead of the complete clip.avi"; }
frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 clip.avi)
[ "${frames:-0}" -ge 15 ] || fail "clip.avi holds $frames frames, fewer than a second's"
# The index, which a killed recording lacks, is there.
grep -qa idx1 clip.avi || fail "clip.avi has no index"
echo "display lost test: passed (exit code $code, clip.avi complete with $frames frames)"
