// The capture driver table as CAPTURE_DRIVERS gives it: ten slots whatever the text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "capture/DriverTable.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> problems;
    const std::vector<capture::DriverEntry> table = capture::ParseDriverTable(text, &problems);
    FUZZ_CHECK(table.size() == static_cast<std::size_t>(capture::kDriverSlots));
    for (const capture::DriverEntry& entry : table) {
        // A path only for a kind that takes one, and one wherever it must have it
        // ("pipewire:" alone is the session's default camera).
        const bool takesPath = entry.kind && entry.kind->takesPath;
        FUZZ_CHECK(takesPath || entry.path.empty());
        FUZZ_CHECK(!takesPath || entry.kind->pathMayBeEmpty || !entry.path.empty());
    }
    return 0;
}
