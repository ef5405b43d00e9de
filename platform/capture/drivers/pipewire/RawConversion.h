#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "capture/Frame.h"

namespace capture::pipewire {

// One plane of a raw picture as a buffer brings it: the bytes that are there
// (size) and the distance from one row to the next (stride, 0 when not said).
struct Plane {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    int stride = 0;
};

// Whether a raw format (an spa_video_format) is one ConvertRawFrame takes.
bool TakesRawFormat(std::uint32_t spaFormat);

// The width of the picture a packed-format buffer holds: the width agreed, or
// fewer whole pixels when every row of the buffer is narrower than that. Some
// cameras send pictures smaller than agreed: libcamera takes a size its
// pipeline cannot make down to one it can, and PipeWire's libcamera plugin
// then sends that size under the one agreed (640 x 480 comes as 636 x 480).
int BufferWidth(std::uint32_t spaFormat, int width, int height, const Plane& plane);

// Converts a width x height picture in a raw format into frame's BGR pixels.
// The planes come one per data block, or all in the first when the producer
// packs them into one. False, and frame as it was, when the planes do not hold
// a whole picture: a short buffer is never read past its end.
bool ConvertRawFrame(std::uint32_t spaFormat, int width, int height, std::span<const Plane> planes, Frame& frame,
                     std::vector<std::uint8_t>& scratch);

// Why ConvertRawFrame refuses these planes, in words a log line can carry (the
// plane, its size or stride, and what a whole picture needs); empty where they
// hold a whole picture.
std::string RawFrameShortfall(std::uint32_t spaFormat, int width, int height, std::span<const Plane> planes);

}  // namespace capture::pipewire
