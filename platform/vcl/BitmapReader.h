#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bmp {

// 24 bits per pixel, bytes blue, green, red; rows top-down, stride 3 * width, no padding.
struct DecodedBitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgr;
};

// message is "Stream read error" when the data ends inside its headers, palette or
// pixels, and "Bitmap image is not valid" for anything else that cannot be decoded.
struct BitmapError {
    std::string message;
};

// Decodes a bitmap file held in memory: file header, then a core, info or later info
// header; 1, 4 and 8 bits with a palette (uncompressed or run-length encoded), 16 and
// 32 bits plain or with bit fields, 24 bits. No input at all (size 0) is an empty
// bitmap, not an error. Keeps no state between calls; never reads past data + size.
DecodedBitmap DecodeBitmap(const std::uint8_t* data, std::size_t size);

}  // namespace bmp
