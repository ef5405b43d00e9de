#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace capture {

// One video frame as the capture library hands it around: 24-bit pixels in
// blue, green, red byte order, rows top-down and tightly packed (stride = 3 * width).
struct Frame {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgr;
    std::uint64_t sequence = 0;  // grows with every new frame a driver delivers
    std::int64_t timeNs = 0;     // when it was taken, on the driver's clock (capture/Clock.h)
    // The camera's Motion JPEG frame as it sent it, where the driver keeps it
    // (CaptureDriver::KeepCameraFrames); shared, never changed. A frame that
    // carries it may carry no pixels.
    std::shared_ptr<const std::vector<std::uint8_t>> cameraBytes;

    bool Empty() const { return width <= 0 || height <= 0; }
    int Stride() const { return width * 3; }
    std::uint8_t* Row(int y) { return bgr.data() + static_cast<std::size_t>(y) * Stride(); }
    const std::uint8_t* Row(int y) const { return bgr.data() + static_cast<std::size_t>(y) * Stride(); }
    void Resize(int w, int h) {
        width = w;
        height = h;
        bgr.assign(static_cast<std::size_t>(w) * h * 3, 0);
    }
};

}  // namespace capture
