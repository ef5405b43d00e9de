#!/usr/bin/env bash
# PipeWire cameras against a real daemon, started here as a desktop session has
# one (a private session bus, pipewire, wireplumber), with the virtual camera
# of tests/pipewire/virtual_camera.c:
#  1. the driver and the component (pipewire_tests), and then the daemon ending
#     under a connected camera, which needs a daemon of its own;
#  2. the real program with CAPTURE_DRIVERS unset and no V4L2 device: "開啟"
#     shows the camera's moving picture, 2.bmp has its size, the threshold view
#     shows it cut; the camera leaving stops the picture with one log line and
#     the window stays, and "開啟" connects it again once it is back.
# Answers 77, skipped, where PipeWire is not installed.
#   run_pipewire_tests.sh PIPEWIRE_TESTS VIRTUAL_CAMERA ORVANE
set -euo pipefail
tests=$(realpath "$1") camera=$(realpath "$2") exe=$(realpath "$3")
for tool in pipewire wireplumber dbus-daemon pw-cli; do
  command -v $tool >/dev/null || { echo "pipewire tests: $tool is not installed (scripts/setup.sh test); skipped"; exit 77; }
done
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
cam_pid="" app_pid=""
source "$here/pipewire_graph.sh"
source "$here/../support/x_server.sh"
cleanup() {
  kill $cam_pid $app_pid $x_server_pid 2>/dev/null || true
  pw_stop
  rm -rf "$work"
}
trap cleanup EXIT
status=0
export QT_QPA_PLATFORM=offscreen ORVANE_VIRTUAL_CAMERA=$camera

pw_start "$work/graph"
"$tests" --gtest_filter=-PipeWireTest.DaemonEndingStopsThePicture || status=1
ORVANE_PIPEWIRE_DAEMON_PIDS="${pw_daemon_pids[*]}" "$tests" --gtest_filter=PipeWireTest.DaemonEndingStopsThePicture || status=1
pw_daemon_pids=()
pw_start_daemon "$work/graph"

[ "${ORVANE_PIPEWIRE_SKIP_PROGRAM:-}" = 1 ] && exit $status
