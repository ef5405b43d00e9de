#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace image {

// 24 bits per pixel, bytes blue, green, red; rows top-down, stride 3 * width, no padding.
struct DecodedBitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgr;
};

struct BitmapError {
    enum class Kind {
        ReadError,  // the data ends inside its headers, palette or pixels
        NotValid,   // anything else that cannot be decoded, or a picture beyond image/FrameLimits.h
    };
    Kind kind;
    std::string message;  // "Stream read error" or "Bitmap image is not valid"
};

// Decodes a bitmap file held in memory: file header, then a core, info or later info
// header; 1, 4 and 8 bits with a palette (uncompressed or run-length encoded), 16 and
// 32 bits plain or with bit fields, 24 bits. No input at all (size 0) is an empty
// bitmap, not an error. Keeps no state between calls; never reads past data + size.
// Run-length data may stand for at most kRunLengthPixelsPerByte pixels a byte,
// beyond kRunLengthFreePixels.
DecodedBitmap DecodeBitmap(const std::uint8_t* data, std::size_t size);

// Enough of a file's start for its headers and palette.
constexpr std::size_t kHeadBytes = 14 + 124 + 12 + 256 * 4;

// Where the pixels of a file lie, from its start alone: offset and the most
// bytes from there that decoding them can read.
struct PixelSpan {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};
// head is the file's first bytes (kHeadBytes, or the whole file if shorter).
// Fails as DecodeBitmap does when the headers are bad or the picture too large,
// before anything is read of the pixels.
PixelSpan LocatePixels(const std::uint8_t* head, std::size_t headSize);
// Decodes a file from its start and the bytes at pixels.offset (as many of
// pixels.size as the file holds), so that nothing else of the file is read.
DecodedBitmap DecodeBitmap(const std::uint8_t* head, std::size_t headSize, const std::uint8_t* pixels, std::size_t pixelsSize);

// Two bytes of run-length code stand for at most 255 pixels; twice that per
// byte leaves room for any encoder that codes every row, and a megapixel of
// free room for small pictures left mostly to the background.
constexpr std::uint64_t kRunLengthPixelsPerByte = 255;
constexpr std::uint64_t kRunLengthFreePixels = std::uint64_t{1} << 20;

}  // namespace image
