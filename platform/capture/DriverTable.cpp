#include "capture/DriverTable.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <linux/videodev2.h>

#include "capture/CaptureLog.h"
#include "capture/drivers/ImageDriver.h"
#include "capture/drivers/PatternDriver.h"
#include "capture/drivers/pipewire/PipeWireCameras.h"
#include "capture/drivers/pipewire/PipeWireDriver.h"
#include "capture/drivers/v4l2/V4l2Driver.h"
#include "capture/drivers/v4l2/V4l2KernelDevice.h"
#include "capture/drivers/v4l2/V4l2Nodes.h"

namespace capture {
namespace {

V4l2DeviceMaker& DeviceMaker() {
    static V4l2DeviceMaker make;
    return make;
}

std::unique_ptr<v4l2::Device> MakeV4l2Device(const std::string& path) {
    if (const V4l2DeviceMaker& make = DeviceMaker()) return make(path);
    return std::make_unique<v4l2::KernelDevice>();
}

const DriverKind kKinds[] = {
    {"pattern", false,
     [](const std::string&, const Clock& clock) -> std::unique_ptr<CaptureDriver> { return std::make_unique<PatternDriver>(clock); }},
    {"image:", true,
     [](const std::string& path, const Clock&) -> std::unique_ptr<CaptureDriver> { return std::make_unique<ImageDriver>(path); }},
    {"v4l2:", true,
     [](const std::string& path, const Clock& clock) -> std::unique_ptr<CaptureDriver> {
         return std::make_unique<V4l2Driver>(path, MakeV4l2Device(path), clock);
     }},
    {"pipewire:", true,
     [](const std::string& name, const Clock& clock) -> std::unique_ptr<CaptureDriver> {
         return std::make_unique<PipeWireDriver>(name, clock);
     },
     true},
};

// The entries of the text, split at commas that no backslash escapes.
std::vector<std::string> SplitEntries(const std::string& text) {
    std::vector<std::string> entries(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) entries.back() += text[++i];
        else if (text[i] == ',') entries.emplace_back();
        else entries.back() += text[i];
    }
    return entries;
}

// The kind an entry names, or null.
const DriverKind* KindOf(const std::string& item) {
    for (const DriverKind& kind : kKinds) {
        const std::size_t length = std::strlen(kind.prefix);
        const std::size_t shortest = kind.pathMayBeEmpty ? length : length + 1;
        if (kind.takesPath ? item.size() >= shortest && item.compare(0, length, kind.prefix) == 0 : item == kind.prefix) return &kind;
    }
    return nullptr;
}

}  // namespace

std::span<const DriverKind> DriverKinds() { return kKinds; }

void UseV4l2Devices(V4l2DeviceMaker make) { DeviceMaker() = std::move(make); }

std::vector<DriverEntry> ParseDriverTable(const std::string& text, std::vector<std::string>* problems) {
    std::vector<DriverEntry> table(kDriverSlots);
    const std::vector<std::string> entries = SplitEntries(text);
    for (std::size_t index = 0; index < entries.size(); ++index) {
        if (index >= static_cast<std::size_t>(kDriverSlots)) {
            if (problems) problems->push_back("more than ten entries; the rest are ignored");
            break;
        }
        const std::string& item = entries[index];
        if (item.empty() || item == "none") continue;
        const DriverKind* kind = KindOf(item);
        if (kind) table[index] = {kind, kind->takesPath ? item.substr(std::strlen(kind->prefix)) : std::string()};
        else if (problems) problems->push_back("entry " + std::to_string(index) + " \"" + item + "\" is not a driver");
    }
    return table;
}

std::vector<DriverEntry> CurrentDriverTable(const Clock& clock) {
    if (const char* setting = std::getenv("CAPTURE_DRIVERS")) {
        std::vector<std::string> problems;
        auto table = ParseDriverTable(setting, &problems);
        static std::string reported;  // say it once, not at every connect attempt
        if (reported != setting) {
            reported = setting;
            for (const std::string& problem : problems) qCWarning(lcDrivers).noquote() << "CAPTURE_DRIVERS:" << problem.c_str();
        }
        return table;
    }
    return UnsetDriverTable(v4l2::ListNodes(),
                            [&clock](const std::vector<std::string>& devices) { return pipewire::OtherCameraNames(devices, clock); });
}

namespace {

// Why a machine with camera nodes has no camera in its table, once a process.
void NoteLeftOut(const std::vector<std::string>& leftOut) {
    static bool said = false;
    if (said) return;
    said = true;
    const std::string nodes = leftOut.front() + (leftOut.size() > 1 ? " and " + std::to_string(leftOut.size() - 1) + " more" : "");
    qCWarning(lcDrivers,
              "no camera in the table: %s left out, as only an image pipeline (libcamera) drives %s; that camera comes through "
              "PipeWire, %s",
              nodes.c_str(), leftOut.size() > 1 ? "them" : "it",
              pipewire::LibcameraPluginInstalled()
                  ? "whose libcamera plug-in is installed, but the session lists no camera (is the PipeWire daemon running?)"
                  : "whose libcamera plug-in is not installed (Debian: pipewire-libcamera)");
}

}  // namespace

std::vector<DriverEntry> UnsetDriverTable(std::vector<v4l2::Node> nodes, const OtherCameras& otherCameras) {
    // A node of a media pipeline (an IPU6 input, vimc, the Raspberry Pi's
    // unicam) gives no picture by itself, and a laptop may have forty of them.
    std::vector<std::string> leftOut;
    std::erase_if(nodes, [&](const v4l2::Node& node) {
        const bool pipeline = (node.caps & V4L2_CAP_IO_MC) != 0;
        if (pipeline) leftOut.push_back(node.path);
        return pipeline;
    });
    // By port; nodes that name none keep their device-number order, after the rest.
    std::stable_sort(nodes.begin(), nodes.end(), [](const v4l2::Node& a, const v4l2::Node& b) {
        if (a.identity.busPath.empty() != b.identity.busPath.empty()) return b.identity.busPath.empty();
        return a.identity.busPath < b.identity.busPath;
    });
    std::vector<std::string> devices;
    for (const v4l2::Node& node : nodes) devices.push_back(node.path);
    std::vector<DriverEntry> table(kDriverSlots);
    std::size_t slot = 0;
    for (const std::string& device : devices)
        if (slot < table.size()) table[slot++] = {KindOf("v4l2:" + device), device};
    // Then the PipeWire cameras that are not one of those devices.
    for (const std::string& name : otherCameras(devices))
        if (slot < table.size()) table[slot++] = {KindOf("pipewire:"), name};
    if (slot == 0 && !leftOut.empty()) NoteLeftOut(leftOut);
    return table;
}

std::unique_ptr<CaptureDriver> MakeDriver(int index, const Clock& clock) {
    if (index < 0 || index >= kDriverSlots) return nullptr;
    const DriverEntry entry = CurrentDriverTable(clock)[static_cast<std::size_t>(index)];
    return entry.kind ? entry.kind->make(entry.path, clock) : nullptr;
}

}  // namespace capture
