// The V4L2 driver's copy of a device buffer into a frame, with the layout the
// device claimed and the byte count it reported both taken from the input: a
// frame only from a buffer that holds it whole, the pixels row for row, and the
// frame left alone otherwise.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzCheck.h"
#include "capture/drivers/v4l2/V4l2Frame.h"

namespace {

std::uint32_t Take32(const std::uint8_t*& data, std::size_t& size) {
    std::uint32_t value = 0;
    const std::size_t n = std::min<std::size_t>(4, size);
    std::memcpy(&value, data, n);
    data += n;
    size -= n;
    return value;
}

void CopyOnce(const std::uint8_t*& data, std::size_t& size, capture::Frame& frame) {
    // Wide ranges on purpose: negative, zero and oversized sizes are inputs too.
    const int width = static_cast<int>(Take32(data, size)) % 20000;
    const int height = static_cast<int>(Take32(data, size)) % 20000;
    const std::size_t bytesPerLine = Take32(data, size);
    const std::uint32_t reported = Take32(data, size);
    // The buffer exactly as long as the rest of the input, so that the
    // sanitizers see any byte read past it; the count reported never exceeds it.
    const std::vector<std::uint8_t> buffer(data, data + size);
    const std::size_t used = size == 0 ? 0 : reported % (size + 1);

    const capture::Frame before = frame;
    const bool copied = capture::v4l2::CopyBufferToFrame(buffer.data(), used, width, height, bytesPerLine, frame);
    if (!copied) {
        FUZZ_CHECK(frame.width == before.width && frame.height == before.height && frame.bgr == before.bgr);
        return;
    }
    FUZZ_CHECK(width > 0 && height > 0 && bytesPerLine >= static_cast<std::size_t>(width) * 3);
    FUZZ_CHECK(static_cast<std::size_t>(height) * bytesPerLine <= used);
    FUZZ_CHECK(frame.width == width && frame.height == height);
    FUZZ_CHECK(frame.bgr.size() == static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        FUZZ_CHECK(std::memcmp(frame.Row(y), buffer.data() + static_cast<std::size_t>(y) * bytesPerLine, frame.Stride()) == 0);
    // What is left becomes the next buffer, into the same frame.
    const std::size_t consumed = std::min(size, static_cast<std::size_t>(height) * bytesPerLine);
    data += consumed;
    size -= consumed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    capture::Frame frame;
    CopyOnce(data, size, frame);
    if (size > 16) CopyOnce(data, size, frame);
    return 0;
}
