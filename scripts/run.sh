#!/usr/bin/env bash
# Sets up the run tier, builds the program alone and starts it. With no V4L2
# capture device on the machine (and CAPTURE_DRIVERS unset) it starts with the
# session's PipeWire camera where there is one, else the built-in test pattern.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" Orvane
build=${BUILD_DIR:-$root/build}
if [ -z "${CAPTURE_DRIVERS+set}" ]; then
  found=""
  for dev in /dev/video*; do
    [ -e "$dev" ] || continue
    if v4l2-ctl -d "$dev" --info 2>/dev/null | grep -q 'Video Capture' || ! command -v v4l2-ctl >/dev/null; then found=yes; break; fi
  done
  if [ -z "$found" ]; then
    echo "run: no V4L2 capture device found; starting with the session's PipeWire camera where there is one, else the built-in test pattern (CAPTURE_DRIVERS=pipewire:,pattern)"
    export CAPTURE_DRIVERS=pipewire:,pattern
  else
    echo "run: using the machine's V4L2 capture devices"
  fi
fi
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display (DISPLAY is unset); start it from a desktop session, or under xvfb-run" >&2
  exit 1
fi
# The snapshots 1.bmp and 2.bmp go into the directory the program starts in.
exec "$build/app/Orvane"
