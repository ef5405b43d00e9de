#include "capture/DriverTable.h"

#include <cstdio>
#include <cstdlib>

#include "capture/drivers/ImageDriver.h"
#include "capture/drivers/PatternDriver.h"
#include "capture/drivers/V4l2Driver.h"

namespace capture {

std::vector<DriverEntry> ParseDriverTable(const std::string& text, std::vector<std::string>* problems) {
    std::vector<DriverEntry> table(kDriverSlots);
    size_t start = 0;
    for (int index = 0; start <= text.size(); ++index) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(start, end - start);
        start = end + 1;
        if (index >= kDriverSlots) {
            if (problems) problems->push_back("more than ten entries; the rest are ignored");
            break;
        }
        DriverEntry& entry = table[index];
        if (item.empty() || item == "none") continue;
        if (item == "pattern") entry.kind = DriverEntry::Kind::Pattern;
        else if (item.rfind("image:", 0) == 0 && item.size() > 6) entry = {DriverEntry::Kind::Image, item.substr(6)};
        else if (item.rfind("v4l2:", 0) == 0 && item.size() > 5) entry = {DriverEntry::Kind::V4l2, item.substr(5)};
        else if (problems) problems->push_back("entry " + std::to_string(index) + " \"" + item + "\" is not a driver");
    }
    return table;
}

std::vector<DriverEntry> CurrentDriverTable() {
    if (const char* setting = std::getenv("CAPTURE_DRIVERS")) {
        std::vector<std::string> problems;
        auto table = ParseDriverTable(setting, &problems);
        static std::string reported;  // say it once, not at every connect attempt
        if (reported != setting) {
            reported = setting;
            for (const std::string& problem : problems) std::fprintf(stderr, "CAPTURE_DRIVERS: %s\n", problem.c_str());
        }
        return table;
    }
    std::vector<DriverEntry> table(kDriverSlots);
    const std::vector<std::string> devices = ListV4l2CaptureDevices();
    for (size_t i = 0; i < devices.size() && i < table.size(); ++i) table[i] = {DriverEntry::Kind::V4l2, devices[i]};
    return table;
}

std::unique_ptr<CaptureDriver> MakeDriver(int index) {
    if (index < 0 || index >= kDriverSlots) return nullptr;
    const DriverEntry entry = CurrentDriverTable()[index];
    switch (entry.kind) {
        case DriverEntry::Kind::Pattern: return std::make_unique<PatternDriver>();
        case DriverEntry::Kind::Image: return std::make_unique<ImageDriver>(entry.argument);
        case DriverEntry::Kind::V4l2: return std::make_unique<V4l2Driver>(entry.argument);
        case DriverEntry::Kind::None: break;
    }
    return nullptr;
}

}  // namespace capture
