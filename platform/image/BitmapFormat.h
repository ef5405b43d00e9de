#pragma once

// The layout rules of the Windows bitmap format that its reader and writers share.

#include <cstdint>

namespace image {

constexpr std::uint32_t kBitmapFileHeaderSize = 14;
constexpr std::uint32_t kBitmapCoreHeaderSize = 12;
constexpr std::uint32_t kBitmapInfoHeaderSize = 40;

// Each row of pixels is padded to a whole number of 32-bit words.
constexpr std::uint64_t BitmapRowBytes(std::uint64_t width, unsigned bitsPerPixel) { return (width * bitsPerPixel + 31) / 32 * 4; }

}  // namespace image
