// A camera's Motion JPEG frame, whatever its bytes, looked over to be stored
// as it came: a frame taken is stored in exactly its stored size, and what is
// stored is taken again as it is, with tables, of the same size.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "capture/recording/CameraJpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // The stream's size from the input's first two bytes, so that both a size
    // that matches the frame's own and one that does not are tried.
    const int width = data[0] == 0 ? 32 : data[0];
    const int height = data[1] == 0 ? 24 : data[1];
    // Exactly as long as the rest of the input, so the sanitizers see any read past it.
    const std::vector<std::uint8_t> frame(data + 2, data + size);
    std::string reason;
    const std::optional<capture::CameraJpeg> jpeg = capture::InspectCameraJpeg(frame, width, height, &reason);
    if (!jpeg) {
        FUZZ_CHECK(!reason.empty());
        return 0;
    }
    FUZZ_CHECK(jpeg->end <= frame.size() && jpeg->tablesAt < jpeg->end);
    std::vector<std::uint8_t> stored(jpeg->StoredSize());
    capture::CopyStoredJpeg(frame, *jpeg, stored.data());
    const std::optional<capture::CameraJpeg> again = capture::InspectCameraJpeg(stored, width, height, &reason);
    FUZZ_CHECK(again && again->hasTables && again->end == stored.size());
    return 0;
}
