#pragma once

// Which driver answers at which index (0 to 9). The table is the capture
// library's own setting, CAPTURE_DRIVERS: a comma-separated list whose n-th entry
// is driver n: "" or "none", "pattern", "image:PATH", "v4l2:/dev/videoN",
// "pipewire:" (the session's default camera) or "pipewire:NAME" (a camera node
// by name or serial).
// A backslash takes the next character as it is, so "\," is a comma in a path
// and "\\" a backslash. A path is a file-system path, nothing else.
// Unset, it lists the machine's V4L2 capture devices in the order of the ports
// they hang on (so a reboot or a replug swaps no slots), leaving out the nodes
// that only an image pipeline drives (their camera comes through PipeWire's
// libcamera plug-in), then the PipeWire cameras that are not one of them.

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "capture/CaptureDriver.h"
#include "capture/Clock.h"

namespace capture {

namespace v4l2 {
class Device;
struct Node;
}  // namespace v4l2

constexpr int kDriverSlots = 10;

// A kind of driver the table can name; a new driver is one more of these.
struct DriverKind {
    const char* prefix;  // how an entry starts: "pattern", "image:", "v4l2:"
    bool takesPath;      // the rest of the entry is the driver's path
    // A driver that keeps time keeps it on clock.
    std::unique_ptr<CaptureDriver> (*make)(const std::string& path, const Clock& clock);
    bool pathMayBeEmpty = false;  // "pipewire:" alone is the session's default camera
};
std::span<const DriverKind> DriverKinds();

struct DriverEntry {
    const DriverKind* kind = nullptr;  // null: no driver at this index
    std::string path;                  // for kinds that take one
};

// Parses a table; unknown entries become empty (and are reported in problems).
std::vector<DriverEntry> ParseDriverTable(const std::string& text, std::vector<std::string>* problems = nullptr);
// The table in force now: from the environment, or the V4L2 devices (and the
// PipeWire cameras, whose list is kept a second on clock).
std::vector<DriverEntry> CurrentDriverTable(const Clock& clock = FrameClock());
// The unset table of these V4L2 nodes and the PipeWire cameras that
// otherCameras names besides the devices it is given.
using OtherCameras = std::function<std::vector<std::string>(const std::vector<std::string>& v4l2Devices)>;
std::vector<DriverEntry> UnsetDriverTable(std::vector<v4l2::Node> nodes, const OtherCameras& otherCameras);
// A new, unopened driver for the index; null where no driver is.
std::unique_ptr<CaptureDriver> MakeDriver(int index, const Clock& clock = FrameClock());

// Makes the device behind each V4L2 driver the table makes, for its path.
using V4l2DeviceMaker = std::function<std::unique_ptr<v4l2::Device>(const std::string& path)>;
// For tests: while set, V4L2 drivers talk to the devices that make gives
// instead of the kernel's; an empty one puts the kernel's back.
void UseV4l2Devices(V4l2DeviceMaker make);

}  // namespace capture
