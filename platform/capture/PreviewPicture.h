#pragma once

// The capture view's picture of a frame: the frame's BGR pixels in the
// window's 32-bit format (Qt's RGB32: bytes blue, green, red, 0xFF).

#include <QImage>
#include <QSize>
#include <cstdint>
#include <limits>
#include <vector>

#include "capture/Frame.h"

namespace capture {

inline constexpr int kWholeFrame = std::numeric_limits<int>::max();

// Converts the frame's top-left part of at most `shown` pixels (the whole frame
// by default) into `picture`, reusing its pixels when it already has that size
// and nobody shares them, so that a steady stream allocates nothing. A view
// smaller than its camera's frames converts only what it can show.
void ConvertToPreview(const Frame& frame, QImage& picture, QSize shown = QSize(kWholeFrame, kWholeFrame));

// One row: `width` pixels from `bgr` (3 bytes each) to `out` (4 bytes each).
// Reads and writes nothing beyond those pixels.
using PreviewRowKernel = void (*)(const std::uint8_t* bgr, std::uint8_t* out, int width);

// Every build of the row conversion this processor runs, the portable one
// first; ConvertToPreview uses the last. For tests and benchmarks.
struct PreviewKernel {
    const char* name;
    PreviewRowKernel convertRow;
};
const std::vector<PreviewKernel>& PreviewKernels();

}  // namespace capture
