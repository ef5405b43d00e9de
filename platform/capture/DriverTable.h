#pragma once

// Which driver answers at which index (0 to 9). The table is the capture
// library's own setting, CAPTURE_DRIVERS: a comma-separated list whose n-th entry
// is driver n: "" or "none", "pattern", "image:PATH" or "v4l2:/dev/videoN".
// Unset, it lists the machine's V4L2 capture devices in device-number order.

#include <memory>
#include <string>
#include <vector>

#include "capture/CaptureDriver.h"

namespace capture {

constexpr int kDriverSlots = 10;

struct DriverEntry {
    enum class Kind { None, Pattern, Image, V4l2 };
    Kind kind = Kind::None;
    std::string argument;  // the path, for Image and V4l2
};

// Parses a table; unknown entries become None (and are reported in problems).
std::vector<DriverEntry> ParseDriverTable(const std::string& text, std::vector<std::string>* problems = nullptr);
// The table in force now: from the environment, or the V4L2 devices.
std::vector<DriverEntry> CurrentDriverTable();
// A new, unopened driver for the index; null where no driver is.
std::unique_ptr<CaptureDriver> MakeDriver(int index);

}  // namespace capture
