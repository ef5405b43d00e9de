#include "capture/BitmapFile.h"

#include <cerrno>
#include <cstring>
#include <utility>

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

}  // namespace

std::vector<std::uint8_t> EncodeBitmapFile(const Frame& frame) {
    const auto rowSize = static_cast<std::uint32_t>(image::BitmapRowBytes(static_cast<std::uint64_t>(frame.width), 24));
    const std::uint32_t imageSize = rowSize * static_cast<std::uint32_t>(frame.height);
    const std::uint32_t offset = kFileHeaderSize + kInfoHeaderSize;
    std::vector<std::uint8_t> file(offset + imageSize, 0);
    std::uint8_t* p = file.data();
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
    for (int y = 0; y < frame.height; ++y)
        std::memcpy(file.data() + offset + static_cast<std::size_t>(frame.height - 1 - y) * rowSize, frame.Row(y),
                    static_cast<std::size_t>(frame.Stride()));
    return file;
}

bool WriteBitmapFile(const std::string& path, const Frame& frame, std::string* why) {
    auto fail = [why](std::string reason) {
        if (why) *why = std::move(reason);
        return false;
    };
    if (frame.Empty()) return fail("no frame");
    const std::vector<std::uint8_t> bytes = EncodeBitmapFile(frame);
    files::ReplacingFile file;
    if (!file.Create(path)) return fail(file.CreateFailure(errno));
    if (!file.Write(bytes.data(), bytes.size()) || !file.Commit()) return fail(std::strerror(errno));
    return true;
}

}  // namespace capture
