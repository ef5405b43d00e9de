#pragma once

#include <string>
#include <vector>

#include "capture/Clock.h"

namespace capture::pipewire {

// How long the driver table waits for the daemon's list of cameras: it answers
// in milliseconds, and a daemon that does not must not hold up "open".
constexpr int kListTimeoutMs = 500;

// The node names of the session's cameras that are not one of the V4L2
// devices given, for the driver table. Asked again once the last answer is a
// second old on clock, so that one connect, which looks at every slot, asks
// once, and a camera plugged in since is there at the next. Empty without a daemon.
std::vector<std::string> OtherCameraNames(const std::vector<std::string>& v4l2Devices, const Clock& clock = FrameClock());

// Whether PipeWire's libcamera plug-in is where PipeWire looks for its
// plug-ins (SPA_PLUGIN_DIR, else beside the PipeWire library).
bool LibcameraPluginInstalled();

}  // namespace capture::pipewire
