# Sourced by the tests that run the real program on an X server of their own.
#
# start_x_server WIDTH HEIGHT LOG: an Xvfb on a display nobody else holds, with
# DISPLAY exported and x_server_pid set; fails when none can be reached.
#  - The server picks a free display itself (-displayfd): other tests start and
#    stop servers beside this one, and a number drawn at random can be taken.
#  - -noreset: without it the server resets whenever its last client leaves,
#    and a client that connects during the reset (the program started right
#    after a probe, or after the previous program ended) can be turned away on
#    a loaded machine.
#  - A server that cannot be reached (a leaving server's clean-up can take the
#    socket of a display just reused) is stopped and another one started.
#
# start_desktop WIDTH HEIGHT DIRECTORY: the same with openbox on it, wm_pid set,
# once it has taken over the root window; logs go into DIRECTORY.
#
# wait_for_main_window LOG: waits up to ten seconds for the program's main
# window, then sets window to its id and X, Y, WIDTH, HEIGHT to its client
# area; fails, showing LOG, when none came.
#
# The caller's EXIT trap stops both: kill $wm_pid $x_server_pid.
x_server_pid="" wm_pid=""

start_x_server() {
  local width=$1 height=$2 log=$3 number attempt
  number=$(mktemp)
  for attempt in 1 2 3; do
    : >"$number"
    Xvfb -displayfd 3 -screen 0 "${width}x${height}x24" -nolisten tcp -noreset 3>"$number" >"$log" 2>&1 &
    x_server_pid=$!
    for _ in $(seq 100); do [ -s "$number" ] && break; sleep 0.1; done
    if [ -s "$number" ]; then
      export DISPLAY=":$(head -1 "$number")"
      for _ in $(seq 100); do
        if xdotool getmouselocation >/dev/null 2>&1; then rm -f "$number"; return 0; fi
        kill -0 "$x_server_pid" 2>/dev/null || break
        sleep 0.1
      done
    fi
    echo "x server: attempt $attempt could not be reached${DISPLAY:+ on $DISPLAY}" >&2
    kill "$x_server_pid" 2>/dev/null || true
    wait "$x_server_pid" 2>/dev/null || true
  done
  rm -f "$number"
  return 1
}

window_manager_running() {
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'
}

# One try: false when openbox gave up or did not take over in time.
start_window_manager() {
  local log=$1
  HOME=$(dirname "$log") openbox --sm-disable >"$log" 2>&1 &
  wm_pid=$!
  # A loaded machine (the other tests run beside this one) may take a while.
  for _ in $(seq 300); do
    window_manager_running && return 0
    kill -0 "$wm_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "window manager: did not start on $DISPLAY: $(cat "$log")" >&2
  kill "$wm_pid" 2>/dev/null || true
  wait "$wm_pid" 2>/dev/null || true
  wm_pid=""
  return 1
}

# start_desktop WIDTH HEIGHT DIRECTORY: a server and its window manager, both
# started again when the window manager cannot take the server over.
start_desktop() {
  local attempt
  for attempt in 1 2 3; do
    start_x_server "$1" "$2" "$3/xvfb.log" || return 1
    start_window_manager "$3/openbox.log" && return 0
    kill "$x_server_pid" 2>/dev/null || true
    wait "$x_server_pid" 2>/dev/null || true
  done
  return 1
}

wait_for_main_window() {
  window=""
  for _ in $(seq 100); do
    window=$(xdotool search --name '^Orvane V1.0$' 2>/dev/null | head -1 || true)
    [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || { echo "no window titled 'Orvane V1.0'" >&2; cat "$1" >&2; return 1; }
  sleep 0.5  # mapped is not yet drawn and taking input
  eval "$(xdotool getwindowgeometry --shell "$window")"
}
