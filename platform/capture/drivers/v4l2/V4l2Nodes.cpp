/*
 * Builds the table of V4L2 capture nodes and gives each one an identity taken from sysfs.
 * IdentityOf resolves /sys/dev/char/major:minor to its device under /sys/devices. It keys the
 * device by that bus path and the node index, or, when a USB ancestor has a serial, by vendor,
 * product, serial and interface. ListNodes scans /dev in the same way as ListCaptureDevices, but
 * keeps each node's caps, open error and identity. OpenAdvice turns a busy or permission error
 * into a step the user can take.
 */
#include "capture/drivers/v4l2/V4l2Nodes.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <utility>

#include <linux/videodev2.h>

#include "capture/drivers/v4l2/V4l2KernelDevice.h"

namespace capture::v4l2 {
namespace {

namespace fs = std::filesystem;

// The first line of a sysfs attribute, empty when there is none.
std::string Attribute(const fs::path& file) {
    // A missing or unreadable file leaves the line empty, so a missing index or serial becomes an
    // empty string.
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

NodeIdentity IdentityOf(const struct stat& st) {
    // Only character devices have an entry under /sys/dev/char; anything else gets an empty
    // identity.
    if (!S_ISCHR(st.st_mode)) return {};
    std::error_code error;
    const fs::path node =
        fs::canonical("/sys/dev/char/" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)), error);
    if (error) return {};
    const fs::path device = fs::canonical(node / "device", error);
    if (error) return {};
    const std::string devices = "/sys/devices/";
    const std::string where = device.string();
    // A device outside /sys/devices has no bus path to report, so it gets an empty identity.
    if (where.rfind(devices, 0) != 0) return {};
    // One device may have several nodes (a picture and its metadata): the index tells them apart.
    const std::string index = Attribute(node / "index");
    NodeIdentity identity;
    identity.busPath = where.substr(devices.size());
    identity.key = "v4l2:" + identity.busPath + "#" + index;
    // A USB device with a serial keeps its identity on another port.
    for (fs::path up = device; up.string().size() > devices.size(); up = up.parent_path()) {
        if (!fs::exists(up / "idVendor", error)) continue;
        const std::string serial = Attribute(up / "serial");
        if (!serial.empty())
            identity.key = "v4l2:usb-" + Attribute(up / "idVendor") + ":" + Attribute(up / "idProduct") + "-" + serial + "-if" +
                           Attribute(device / "bInterfaceNumber") + "#" + index;
        break;
    }
    return identity;
}

}  // namespace

NodeIdentity IdentityOfDescriptor(int fd) {
    struct stat st {};
    return fd >= 0 && ::fstat(fd, &st) == 0 ? IdentityOf(st) : NodeIdentity{};
}

NodeIdentity IdentityOfPath(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? IdentityOf(st) : NodeIdentity{};
}

std::string OpenAdvice(const std::string& path, int error) {
    if (error == EBUSY) return "another program is using it; close that one, or choose another camera";
    if (error != EACCES && error != EPERM) return {};
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    // The group is named only when it has some permission bits; with none, or with a group id the
    // system does not know, the advice is that only the owner may use it.
    const group* owners = (st.st_mode & S_IRWXG) != 0 ? ::getgrgid(st.st_gid) : nullptr;
    if (!owners) return "only its owner may use it";
    return std::string("only the group '") + owners->gr_name + "' may use it: add yourself (usermod -aG " + owners->gr_name +
           " $USER) and log in again";
}

std::vector<Node> ListNodes() {
    std::vector<std::pair<unsigned long, Node>> found;
    std::error_code error;
    fs::directory_iterator it("/dev", error);
    const fs::directory_iterator end;
    for (; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        constexpr std::string_view prefix = "video";
        if (name.size() <= prefix.size() || name.size() > prefix.size() + 9 || name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string digits = name.substr(prefix.size());
        if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;

        Node node;
        node.path = "/dev/" + name;
        KernelDevice device;
        node.openError = device.Open(node.path);
        // A node that may not be opened still gets its identity, so the table can show which
        // camera it is.
        bool listed = node.openError == EACCES || node.openError == EPERM;
        if (node.openError == 0) listed = device.Capabilities(&node.caps) == 0 && (node.caps & V4L2_CAP_VIDEO_CAPTURE) != 0;
        node.identity = IdentityOfPath(node.path);
        if (listed) found.emplace_back(std::stoul(digits), std::move(node));
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Node> nodes;
    nodes.reserve(found.size());
    for (auto& entry : found) nodes.push_back(std::move(entry.second));
    return nodes;
}

}  // namespace capture::v4l2
