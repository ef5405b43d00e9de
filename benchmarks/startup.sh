#!/usr/bin/env bash
# Start-up time of the program against a bare Qt window: from the process start
# to its main window being mapped, as an X client sees it, under an Xvfb server
# of its own. Both are timed the same way, taking turns, after one unmeasured
# start each (so shared libraries come from the page cache for both).
#
#   benchmarks/startup.sh BUILD_DIR OUT.json [RUNS]
#
# The window is found by polling xdotool without --sync, which only looks
# twice a second; one poll costs a few milliseconds.
#
# Two more figures explain the difference: the bare window with the libraries
# the program links beyond Qt (libv4lconvert, the JPEG libraries, libpipewire and libyuv) loaded into it
# beforehand (FFmpeg is not among them: the recorder module loads it on the
# first recording), and the bare window with one line of text, which pays for
# the font system as every window with a caption does.
set -euo pipefail
build=$(realpath "$1")
out=$2
runs=${3:-15}
program=$build/app/Orvane
bare=$build/benchmarks/bare_window
for tool in Xvfb xdotool; do
  command -v $tool >/dev/null || { echo "startup: $tool missing (run scripts/setup.sh)" >&2; exit 1; }
done
work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  [ -z "$app_pid" ] || kill "$app_pid" 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# Xvfb picks a free display itself and tells its number; -noreset keeps it
# taking connections between one program's exit and the next start.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "startup: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -1 "$work/display")" XDG_RUNTIME_DIR=$work QT_QPA_PLATFORM=xcb CAPTURE_DRIVERS=pattern
for _ in $(seq 100); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.05; done
cd "$work"

# Sets elapsed to the milliseconds from the start of "$1" to its window titled "$2" being visible.
elapsed=""
time_start() {
  local exe=$1 title=$2 t0 t1
  t0=$(date +%s%N)
  "$exe" >>"$work/app.log" 2>&1 &
  app_pid=$!
  until xdotool search --onlyvisible --name "$title" >/dev/null 2>&1; do
    kill -0 "$app_pid" 2>/dev/null || { echo "startup: $exe ended before showing a window" >&2; cat "$work/app.log" >&2; exit 1; }
    if [ $(( ($(date +%s%N) - t0) / 1000000 )) -gt 30000 ]; then echo "startup: no window '$title'" >&2; exit 1; fi
  done
  t1=$(date +%s%N)
  kill "$app_pid"
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
  # The server drops the window a moment after the client is gone; the next
  # start must not find this one.
  for _ in $(seq 200); do xdotool search --onlyvisible --name "$title" >/dev/null 2>&1 || break; sleep 0.01; done
  elapsed=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", (b - a) / 1e6 }')
}

# The program's own copies of the libraries, as the loader finds them.
preload=$(ldd "$program" | awk '/lib(v4lconvert|turbojpeg|jpeg|pipewire-0\.3|yuv)\.so/ { print $3 }' | paste -sd: -)
bare_loaded() { LD_PRELOAD=$preload exec "$bare"; }
bare_text() { exec "$bare" --text; }

time_start "$program" '^Orvane V1.0$'
time_start "$bare" '^Bare Window$'
time_start bare_text '^Bare Window$'
orvane=()
bare_times=()
loaded_times=()
text_times=()
for i in $(seq "$runs"); do
  if [ $((i % 2)) -eq 0 ]; then
    time_start "$program" '^Orvane V1.0$'; orvane+=("$elapsed")
    time_start "$bare" '^Bare Window$'; bare_times+=("$elapsed")
    time_start bare_loaded '^Bare Window$'; loaded_times+=("$elapsed")
    time_start bare_text '^Bare Window$'; text_times+=("$elapsed")
  else
    time_start bare_text '^Bare Window$'; text_times+=("$elapsed")
    time_start bare_loaded '^Bare Window$'; loaded_times+=("$elapsed")
    time_start "$bare" '^Bare Window$'; bare_times+=("$elapsed")
    time_start "$program" '^Orvane V1.0$'; orvane+=("$elapsed")
  fi
done
join() { local IFS=,; echo "$*"; }
cat >"$out" <<EOF
{"startup": [
  {"name": "Startup/Orvane", "samples_ms": [$(join "${orvane[@]}")]},
  {"name": "Startup/BareWindow", "samples_ms": [$(join "${bare_times[@]}")]},
  {"name": "Startup/BareWindowWithVideoLibraries", "samples_ms": [$(join "${loaded_times[@]}")]},
  {"name": "Startup/BareWindowWithText", "samples_ms": [$(join "${text_times[@]}")]}
]}
EOF
echo "startup: $runs starts each; program ms: ${orvane[*]}"
echo "startup: bare window ms: ${bare_times[*]}"
echo "startup: bare window with the video libraries ms: ${loaded_times[*]}"
echo "startup: bare window with a line of text ms: ${text_times[*]}"
