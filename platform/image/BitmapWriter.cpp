/*
 * Turns a picture of blue, green, red bytes (rows top-down, stride 3 × width) into an uncompressed
 * 24-bit bottom-up bitmap, either in memory or written straight to a file. Both paths share
 * RowSize and PutHeaders for the padded row length and the 54 bytes of headers. EncodeBitmap
 * copies rows into one zero-filled buffer. WriteBitmapFile instead gathers headers, rows and
 * padding as iovec pieces and hands them to a ReplacingFile in the order Create, Write, Commit.
 */
#include "image/BitmapWriter.h"

#include <sys/uio.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "files/ReplacingFile.h"
#include "image/BitmapFormat.h"

namespace image {
namespace {

// Every field of the format is little-endian; p is left just past the bytes written.
void Put16(std::uint8_t*& p, std::uint32_t v) {
    *p++ = v & 0xFF;
    *p++ = (v >> 8) & 0xFF;
}
void Put32(std::uint8_t*& p, std::uint32_t v) {
    Put16(p, v & 0xFFFF);
    Put16(p, v >> 16);
}

constexpr std::uint32_t kFileHeaderSize = kBitmapFileHeaderSize;
constexpr std::uint32_t kInfoHeaderSize = kBitmapInfoHeaderSize;
constexpr std::uint32_t kHeadersSize = kFileHeaderSize + kInfoHeaderSize;

// Example: width 5 has 15 bytes of pixels, and (120 + 31) / 32 * 4 pads the row to 16.
std::uint32_t RowSize(int width) { return static_cast<std::uint32_t>(BitmapRowBytes(static_cast<std::uint64_t>(width), 24)); }

// The file and info headers of a 24-bit bottom-up bitmap.
void PutHeaders(std::uint8_t* p, int width, int height, std::uint32_t rowSize) {
    const std::uint32_t imageSize = rowSize * static_cast<std::uint32_t>(height);
    *p++ = 'B';
    *p++ = 'M';
    // The file size is the headers plus every padded row.
    Put32(p, kHeadersSize + imageSize);
    Put32(p, 0);  // reserved
    Put32(p, kHeadersSize);
    Put32(p, kInfoHeaderSize);
    Put32(p, static_cast<std::uint32_t>(width));
    Put32(p, static_cast<std::uint32_t>(height));  // positive: bottom-up
    Put16(p, 1);                                   // planes
    Put16(p, 24);                                  // bits per pixel
    Put32(p, 0);                                   // BI_RGB
    Put32(p, imageSize);
    Put32(p, 0);  // pixels per metre, not known
    Put32(p, 0);
    Put32(p, 0);  // colours used
    Put32(p, 0);  // important colours
}

}  // namespace

std::vector<std::uint8_t> EncodeBitmap(int width, int height, const std::uint8_t* bgr) {
    const std::uint32_t rowSize = RowSize(width);
    // Zero-filled, so each row's padding bytes need no writing.
    std::vector<std::uint8_t> file(kHeadersSize + rowSize * static_cast<std::uint32_t>(height), 0);
    PutHeaders(file.data(), width, height, rowSize);
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    // Row y of the picture goes to file row height - 1 - y, because a positive height means
    // bottom-up.
    for (int y = 0; y < height; ++y)
        std::memcpy(file.data() + kHeadersSize + static_cast<std::size_t>(height - 1 - y) * rowSize,
                    bgr + static_cast<std::size_t>(y) * stride, stride);
    return file;
}

bool WriteBitmapFile(const std::string& path, int width, int height, const std::uint8_t* bgr, std::string* why) {
    auto fail = [why](std::string reason) {
        if (why) *why = std::move(reason);
        return false;
    };
    if (width <= 0 || height <= 0) return fail("no frame");
    // The rows go from the picture to the file as they lie, bottom row first,
    // gathered by the system, instead of through a copy of the whole file.
    const std::size_t rowSize = RowSize(width);
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    // A row is padded by at most three bytes, so one shared zero block serves every row.
    static const std::uint8_t kPadding[3] = {};
    std::uint8_t headers[kHeadersSize];
    PutHeaders(headers, width, height, static_cast<std::uint32_t>(rowSize));
    std::vector<iovec> pieces;
    // One piece for the headers and at most two per row: its pixels and its padding.
    pieces.reserve(1 + 2 * static_cast<std::size_t>(height));
    pieces.push_back({headers, sizeof headers});
    for (int y = height - 1; y >= 0; --y) {
        pieces.push_back({const_cast<std::uint8_t*>(bgr + static_cast<std::size_t>(y) * stride), stride});
        if (rowSize > stride) pieces.push_back({const_cast<std::uint8_t*>(kPadding), rowSize - stride});
    }
    files::ReplacingFile file;
    // The reason text is built by the file from the errno that Create left.
    if (!file.Create(path)) return fail(file.CreateFailure(errno));
    if (!file.Write(pieces.data(), static_cast<int>(pieces.size())) || !file.Commit()) return fail(std::strerror(errno));
    return true;
}

}  // namespace image
