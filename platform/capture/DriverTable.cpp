/*
 * Maps driver slot indices to drivers. The table comes from the CAPTURE_DRIVERS variable when it
 * is set, as comma-separated entries that each name a kind in kKinds by prefix. Otherwise it lists
 * the V4L2 capture devices, followed by the PipeWire cameras that are not among them. MakeDriver
 * rebuilds the table on every call and asks the entry's kind to make the driver. V4L2 drivers get
 * their device from a maker that UseV4l2Devices can replace; without one set, they use the kernel
 * device.
 */
#include "capture/DriverTable.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "capture/CaptureLog.h"
#include "capture/drivers/ImageDriver.h"
#include "capture/drivers/PatternDriver.h"
#include "capture/drivers/pipewire/PipeWireCameras.h"
#include "capture/drivers/pipewire/PipeWireDriver.h"
#include "capture/drivers/v4l2/V4l2Driver.h"
#include "capture/drivers/v4l2/V4l2KernelDevice.h"

namespace capture {
namespace {

V4l2DeviceMaker& DeviceMaker() {
    static V4l2DeviceMaker make;
    return make;
}

std::unique_ptr<v4l2::Device> MakeV4l2Device(const std::string& path) {
    // An empty std::function tests false, so the kernel device is used.
    if (const V4l2DeviceMaker& make = DeviceMaker()) return make(path);
    return std::make_unique<v4l2::KernelDevice>();
}

// "pattern" takes no path and must match exactly; the others match by prefix, and only "pipewire:"
// has its last field set, which lets its path be empty.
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
    // Starting with one empty entry means "" yields one empty entry, and "pattern," yields two.
    std::vector<std::string> entries(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash takes the next character literally: image:a\,b.png is one entry,
        // "image:a,b.png". A backslash at the very end is kept as it is.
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
        // "v4l2:" alone needs one more character and is refused, while "pipewire:" alone is
        // accepted with an empty name.
        const std::size_t shortest = kind.pathMayBeEmpty ? length : length + 1;
        // Entries are checked in kKinds order, and the first match wins.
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
        // Only one problem is reported for all the entries past the last slot.
        if (index >= static_cast<std::size_t>(kDriverSlots)) {
            if (problems) problems->push_back("more than ten entries; the rest are ignored");
            break;
        }
        const std::string& item = entries[index];
        // An empty entry or "none" leaves its slot empty without a problem, so ",,pattern" puts
        // the pattern driver in slot 2.
        if (item.empty() || item == "none") continue;
        const DriverKind* kind = KindOf(item);
        // The path is whatever follows the prefix: "v4l2:/dev/video0" gives "/dev/video0".
        if (kind) table[index] = {kind, kind->takesPath ? item.substr(std::strlen(kind->prefix)) : std::string()};
        else if (problems) problems->push_back("entry " + std::to_string(index) + " \"" + item + "\" is not a driver");
    }
    return table;
}

std::vector<DriverEntry> CurrentDriverTable() {
    if (const char* setting = std::getenv("CAPTURE_DRIVERS")) {
        std::vector<std::string> problems;
        auto table = ParseDriverTable(setting, &problems);
        // The variable is parsed at every call, but its problems are logged only when its text
        // differs from the text last logged, so changing it logs them again.
        static std::string reported;  // say it once, not at every connect attempt
        if (reported != setting) {
            reported = setting;
            for (const std::string& problem : problems) qCWarning(lcDrivers).noquote() << "CAPTURE_DRIVERS:" << problem.c_str();
        }
        return table;
    }
    std::vector<DriverEntry> table(kDriverSlots);
    const std::vector<std::string> devices = v4l2::ListCaptureDevices();
    std::size_t slot = 0;
    for (const std::string& device : devices)
        if (slot < table.size()) table[slot++] = {KindOf("v4l2:" + device), device};
    // Then the PipeWire cameras that are not one of those devices.
    for (const std::string& name : pipewire::OtherCameraNames(devices))
        if (slot < table.size()) table[slot++] = {KindOf("pipewire:"), name};
    return table;
}

std::unique_ptr<CaptureDriver> MakeDriver(int index, const Clock& clock) {
    // An index out of range returns null without building the table.
    if (index < 0 || index >= kDriverSlots) return nullptr;
    // The table is built afresh here, so a camera added between connects is found.
    const DriverEntry entry = CurrentDriverTable()[static_cast<std::size_t>(index)];
    return entry.kind ? entry.kind->make(entry.path, clock) : nullptr;
}

}  // namespace capture
