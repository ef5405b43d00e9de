#!/usr/bin/env bash
# Inside the test machine, on the host's root: what a desktop session gives a
# camera that only libcamera drives (udev, a session bus, pipewire, wireplumber
# with its libcamera monitor), then the command given, whose exit status it
# answers.
#   vimc_session.sh COMMAND...
# Beside it in the shared folder: pipewire_graph.sh. Logs go to logs/ there.
set -u
here=$(cd "$(dirname "$0")" && pwd)
logs=$here/logs
mkdir -p "$logs"
say() { echo "@@VM $*"; }
up() { cut -d' ' -f1 /proc/uptime; }

# libcamera finds cameras through udev and takes only devices udev has seen.
# udevd refuses to start in a chroot unless told it may.
export SYSTEMD_IGNORE_CHROOT=1
/lib/systemd/systemd-udevd --daemon >"$logs/udevd.log" 2>&1 || say "ERROR systemd-udevd does not start"
udevadm trigger --action=add
udevadm settle --timeout=60 || say "ERROR udev did not settle"
# WirePlumber takes the camera only on a seat: without logind's folders it
# waits for one that never comes.
mkdir -p /run/systemd/seats /run/systemd/sessions /run/systemd/users

session=/run/session
# The kernel's capture nodes of vimc are V4L2 devices too; the session's only
# camera is to be the one libcamera drives.
mkdir -p "$session/config/wireplumber/main.lua.d"
echo 'v4l2_monitor.enabled = false' >"$session/config/wireplumber/main.lua.d/51-no-v4l2-cameras.lua"
. "$here/pipewire_graph.sh"
pw_start "$session"
say "SESSION $(up)"

# The camera node, once libcamera has found the sensor.
cameras() {
  pw-dump 2>/dev/null | jq -r '.[] | select(.type == "PipeWire:Interface:Node") | .info.props |
    select(."media.class" == "Video/Source") | "\(."node.name") \(."device.api" // "-") \(."media.role" // "-")"'
}
nodes=""
for _ in $(seq 120); do
  nodes=$(cameras)
  [ -n "$nodes" ] && break
  sleep 0.5
done
pw-dump >"$logs/pw-dump.json" 2>&1
if [ -n "$nodes" ]; then
  while read -r node; do say "CAMERA $node $(up)"; done <<<"$nodes"
else
  say "ERROR no Video/Source node in the PipeWire graph"
fi

export VIMC_SNAPSHOTS=$here
"$@"
rc=$?

pw_stop
udevadm control --exit
for f in "$session"/*.log; do cp "$f" "$logs/"; done
exit $rc
