#pragma once

// The largest picture the program takes in, from a camera, a still image or a
// bitmap file: a side of 16384 and the area of 4096 x 4096, twice a 4K
// camera's frame, yet small enough (48 MiB at 24 bits) that a frame is
// copied, written and read back within a tick.

#include <cstdint>

namespace image {

constexpr int kMaxFrameSide = 16384;
constexpr std::uint64_t kMaxFramePixels = std::uint64_t{4096} * 4096;

constexpr bool FitsFrameLimits(std::uint64_t width, std::uint64_t height) {
    return width > 0 && height > 0 && width <= kMaxFrameSide && height <= kMaxFrameSide && width * height <= kMaxFramePixels;
}

}  // namespace image
