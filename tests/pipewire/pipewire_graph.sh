# Sourced by the PipeWire tests: a private, headless PipeWire graph, as a
# desktop session has one, on a machine without systemd or a session.
#   pw_start DIR    a session bus, pipewire and wireplumber under DIR; exports
#                   XDG_RUNTIME_DIR and DBUS_SESSION_BUS_ADDRESS for clients
#   pw_stop         ends them, by process id, newest first
# WirePlumber exits at once without a session bus, so the bus comes first; each
# piece waits for the socket of the one before, and WirePlumber gets a moment
# before a camera connects.
pw_pids=()
pw_start() {
  local dir=$1
  mkdir -p "$dir/run" "$dir/config" "$dir/state"
  chmod 700 "$dir/run"
  export XDG_RUNTIME_DIR=$dir/run XDG_CONFIG_HOME=$dir/config XDG_STATE_HOME=$dir/state
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus
  unset PIPEWIRE_REMOTE
  dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" >"$dir/dbus.log" 2>&1 &
  pw_pids+=($!)
  for _ in $(seq 50); do [ -S "$XDG_RUNTIME_DIR/bus" ] && break; sleep 0.1; done
  pw_start_daemon "$dir"
}
# pipewire and wireplumber alone: started again after a test ended them.
pw_start_daemon() {
  local dir=$1
  pipewire >>"$dir/pipewire.log" 2>&1 &
  pw_daemon_pids=($!)
  for _ in $(seq 50); do [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && break; sleep 0.1; done
  wireplumber >>"$dir/wireplumber.log" 2>&1 &
  pw_daemon_pids+=($!)
  sleep 1.5
  pw-cli info 0 >/dev/null 2>&1
}
pw_stop_daemon() {
  local pid
  for pid in "${pw_daemon_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pw_daemon_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pw_daemon_pids=()
  rm -f "$XDG_RUNTIME_DIR/pipewire-0" "$XDG_RUNTIME_DIR/pipewire-0.lock"
}
pw_stop() {
  pw_stop_daemon
  local i
  for ((i = ${#pw_pids[@]} - 1; i >= 0; i--)); do kill "${pw_pids[i]}" 2>/dev/null || true; done
  for ((i = ${#pw_pids[@]} - 1; i >= 0; i--)); do wait "${pw_pids[i]}" 2>/dev/null || true; done
  pw_pids=()
}
