// A camera's Motion JPEG frame, whatever its bytes, through the decoder's whole
// decode and its top-left decode: a refused frame leaves the frame as it was,
// and where both decode, the top-left pixels are the whole decode's.
// The input's first two bytes are the region shown; the rest is the frame, of
// the size its own header claims (so that the size check lets it through).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzCheck.h"
#include "capture/stream/MjpegDecoder.h"

namespace {

// The width and height of the first start-of-frame segment, 0 x 0 without one.
void ClaimedSize(const std::vector<std::uint8_t>& jpeg, int& width, int& height) {
    width = height = 0;
    for (std::size_t i = 0; i + 8 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xC0 && jpeg[i + 1] <= 0xC2) {
            height = jpeg[i + 5] << 8 | jpeg[i + 6];
            width = jpeg[i + 7] << 8 | jpeg[i + 8];
            return;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const int shownWidth = data[0] % 64, shownHeight = data[1] % 64;
    // Exactly as long as the rest of the input, so the sanitizers see any read past it.
    const std::vector<std::uint8_t> jpeg(data + 2, data + size);
    int width = 0, height = 0;
    ClaimedSize(jpeg, width, height);
    // Keeps each run small: a header may claim any size.
    if (width > 512 || height > 512) return 0;

    capture::MjpegDecoder decoder;
    capture::Frame whole, shown;
    whole.Resize(1, 1);
    shown.Resize(1, 1);
    const capture::Frame before = whole;
    const std::uint8_t* bytes = jpeg.empty() ? nullptr : jpeg.data();
    const bool wholeDecoded = decoder.Decode(bytes, jpeg.size(), width, height, whole);
    const bool shownDecoded = decoder.DecodeTopLeft(bytes, jpeg.size(), width, height, shownWidth, shownHeight, shown);
    if (!wholeDecoded) FUZZ_CHECK(whole.width == before.width && whole.bgr == before.bgr);
    if (!shownDecoded) FUZZ_CHECK(shown.width == before.width && shown.bgr == before.bgr);
    if (!shownDecoded) return 0;
    FUZZ_CHECK(shown.width == std::min(width, shownWidth) && shown.height == std::min(height, shownHeight));
    FUZZ_CHECK(shown.bgr.size() == static_cast<std::size_t>(shown.width) * shown.height * 3);
    if (!wholeDecoded) return 0;
    for (int y = 0; y < shown.height; ++y) FUZZ_CHECK(std::memcmp(shown.Row(y), whole.Row(y), shown.Stride()) == 0);
    return 0;
}
