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
        FUZZ_CHECK((entry.kind && entry.kind->takesPath) == !entry.path.empty());
    }
    return 0;
}
