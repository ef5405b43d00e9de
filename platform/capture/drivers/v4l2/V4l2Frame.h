#pragma once

#include <cstddef>
#include <cstdint>

#include "capture/Frame.h"

namespace capture::v4l2 {

// Copies one BGR24 device buffer into frame as packed rows. The layout is what
// the device answered to VIDIOC_S_FMT (rows of bytesPerLine bytes, the first
// 3 * width of them pixels); used is how many bytes of data are valid, which a
// device may report as fewer than the layout needs. False, and frame as it was,
// unless the buffer holds a whole frame of a layout a frame can take.
bool CopyBufferToFrame(const std::uint8_t* data, std::size_t used, int width, int height, std::size_t bytesPerLine, Frame& frame);

}  // namespace capture::v4l2
