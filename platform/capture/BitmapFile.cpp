#include "capture/BitmapFile.h"

#include <sys/uio.h>

#include <cstring>

#include "files/ReplacingFile.h"
#include "image/BitmapFormat.h"

namespace capture {
namespace {

void Put16(std::uint8_t*& p, std::uint32_t v) {
    *p++ = v & 0xFF;
    *p++ = (v >> 8) & 0xFF;
}
void Put32(std::uint8_t*& p, std::uint32_t v) {
    Put16(p, v & 0xFFFF);
    Put16(p, v >> 16);
}

constexpr std::uint32_t kFileHeaderSize = image::kBitmapFileHeaderSize;
constexpr std::uint32_t kInfoHeaderSize = image::kBitmapInfoHeaderSize;

// The file and info headers of a frame's 24-bit bottom-up bitmap.
void PutHeaders(std::uint8_t* p, const Frame& frame, std::uint32_t rowSize) {
    const std::uint32_t imageSize = rowSize * static_cast<std::uint32_t>(frame.height);
    const std::uint32_t offset = kFileHeaderSize + kInfoHeaderSize;
    *p++ = 'B';
    *p++ = 'M';
    Put32(p, offset + imageSize);
    Put32(p, 0);  // reserved
    Put32(p, offset);
    Put32(p, kInfoHeaderSize);
    Put32(p, static_cast<std::uint32_t>(frame.width));
    Put32(p, static_cast<std::uint32_t>(frame.height));  // positive: bottom-up
    Put16(p, 1);                                         // planes
    Put16(p, 24);                                        // bits per pixel
    Put32(p, 0);                                         // BI_RGB
    Put32(p, imageSize);
    Put32(p, 0);  // pixels per metre, not known
    Put32(p, 0);
    Put32(p, 0);  // colours used
    Put32(p, 0);  // important colours
}

std::uint32_t RowSize(const Frame& frame) {
    return static_cast<std::uint32_t>(image::BitmapRowBytes(static_cast<std::uint64_t>(frame.width), 24));
}

}  // namespace

std::vector<std::uint8_t> EncodeBitmapFile(const Frame& frame) {
    const std::uint32_t rowSize = RowSize(frame);
    const std::uint32_t offset = kFileHeaderSize + kInfoHeaderSize;
    std::vector<std::uint8_t> file(offset + rowSize * static_cast<std::uint32_t>(frame.height), 0);
    PutHeaders(file.data(), frame, rowSize);
    for (int y = 0; y < frame.height; ++y)
        std::memcpy(file.data() + offset + static_cast<std::size_t>(frame.height - 1 - y) * rowSize, frame.Row(y),
                    static_cast<std::size_t>(frame.Stride()));
    return file;
}

bool WriteBitmapFile(const std::string& path, const Frame& frame) {
    if (frame.Empty()) return false;
    // The rows go from the frame to the file as they lie, bottom row first,
    // gathered by the system, instead of through a copy of the whole file.
    const std::size_t rowSize = RowSize(frame);
    const std::size_t stride = static_cast<std::size_t>(frame.Stride());
    static const std::uint8_t kPadding[3] = {};
    std::uint8_t headers[kFileHeaderSize + kInfoHeaderSize];
    PutHeaders(headers, frame, static_cast<std::uint32_t>(rowSize));
    std::vector<iovec> pieces;
    pieces.reserve(1 + 2 * static_cast<std::size_t>(frame.height));
    pieces.push_back({headers, sizeof headers});
    for (int y = frame.height - 1; y >= 0; --y) {
        pieces.push_back({const_cast<std::uint8_t*>(frame.Row(y)), stride});
        if (rowSize > stride) pieces.push_back({const_cast<std::uint8_t*>(kPadding), rowSize - stride});
    }
    files::ReplacingFile file;
    return file.Create(path) && file.Write(pieces.data(), static_cast<int>(pieces.size())) && file.Commit();
}

}  // namespace capture
