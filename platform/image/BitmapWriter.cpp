#include "image/BitmapWriter.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "files/ReplacingFile.h"
#include "image/BitmapFormat.h"

namespace image {
namespace {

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

}  // namespace

std::vector<std::uint8_t> EncodeBitmap(int width, int height, const std::uint8_t* bgr) {
    const auto rowSize = static_cast<std::uint32_t>(BitmapRowBytes(static_cast<std::uint64_t>(width), 24));
    const std::uint32_t imageSize = rowSize * static_cast<std::uint32_t>(height);
    const std::uint32_t offset = kFileHeaderSize + kInfoHeaderSize;
    std::vector<std::uint8_t> file(offset + imageSize, 0);
    std::uint8_t* p = file.data();
    *p++ = 'B';
    *p++ = 'M';
    Put32(p, offset + imageSize);
    Put32(p, 0);  // reserved
    Put32(p, offset);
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
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    for (int y = 0; y < height; ++y)
        std::memcpy(file.data() + offset + static_cast<std::size_t>(height - 1 - y) * rowSize, bgr + static_cast<std::size_t>(y) * stride,
                    stride);
    return file;
}

bool WriteBitmapFile(const std::string& path, int width, int height, const std::uint8_t* bgr, std::string* why) {
    auto fail = [why](std::string reason) {
        if (why) *why = std::move(reason);
        return false;
    };
    if (width <= 0 || height <= 0) return fail("no frame");
    const std::vector<std::uint8_t> bytes = EncodeBitmap(width, height, bgr);
    files::ReplacingFile file;
    if (!file.Create(path)) return fail(file.CreateFailure(errno));
    if (!file.Write(bytes.data(), bytes.size()) || !file.Commit()) return fail(std::strerror(errno));
    return true;
}

}  // namespace image
