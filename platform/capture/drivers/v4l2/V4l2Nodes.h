#pragma once

// The machine's V4L2 device nodes and who the camera behind each is.

#include <cstdint>
#include <string>
#include <vector>

namespace capture::v4l2 {

// Who a camera is, whatever /dev/videoN it has today: what /dev/v4l/by-id
// (maker, model and serial) and /dev/v4l/by-path (the port) are made of.
struct NodeIdentity {
    // The port it hangs on, as sysfs names it ("pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0"):
    // the same after a reboot, so the table is ordered by it.
    std::string busPath;
    // Stable across ports where the device has a serial, else across
    // reboots on the same port; empty when the node tells nothing of its device.
    std::string key;
};

// The identity of the device node open at fd, or of the node at path; empty
// where sysfs knows it not (a compatibility shim's descriptor, say).
NodeIdentity IdentityOfDescriptor(int fd);
NodeIdentity IdentityOfPath(const std::string& path);

// What a user can do about a node that did not open with error: who may use
// it, or that another program has it; empty where the system's reason says all.
std::string OpenAdvice(const std::string& path, int error);

// One /dev/videoN as the table sees it.
struct Node {
    std::string path;
    std::uint32_t caps = 0;  // its device caps; 0 when it could not be asked
    int openError = 0;       // why it could not be opened, 0 when it could
    NodeIdentity identity;
};

// Every /dev/videoN that captures video, or that may not be opened (so that
// connecting to it says why), in device-number order.
std::vector<Node> ListNodes();

}  // namespace capture::v4l2
