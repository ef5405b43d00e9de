/*
 * Copies a BGR24 device buffer into a Frame row by row, dropping each row's padding, but only
 * after checking that the size is accepted and that the buffer holds every row.
 */
#include "capture/drivers/v4l2/V4l2Frame.h"

#include <cstring>

#include "image/FrameLimits.h"

namespace capture::v4l2 {

bool CopyBufferToFrame(const std::uint8_t* data, std::size_t used, int width, int height, std::size_t bytesPerLine, Frame& frame) {
    if (data == nullptr || width <= 0 || height <= 0 || !image::FitsFrameLimits(width, height)) return false;
    // For example, width 640 gives 1920 pixel bytes per row, and a bytesPerLine of 2048 leaves 128
    // padding bytes per row that are skipped.
    const std::size_t packedLine = static_cast<std::size_t>(width) * 3;
    const std::size_t rows = static_cast<std::size_t>(height);
    // Every row whole, padding included, counted without overflow.
    if (bytesPerLine < packedLine || bytesPerLine > used / rows) return false;
    if (frame.width != width || frame.height != height) frame.Resize(width, height);
    for (std::size_t y = 0; y < rows; ++y) std::memcpy(frame.Row(static_cast<int>(y)), data + y * bytesPerLine, packedLine);
    return true;
}

}  // namespace capture::v4l2
