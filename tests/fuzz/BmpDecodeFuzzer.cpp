// image::DecodeBitmap on any bytes: it either fails with one of its two messages or
// returns pixels that fill exactly the size it reports. What decodes is also
// loaded as a file into a TBitmap, which must then hold the same pixels.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzCheck.h"
#include "image/BitmapReader.h"
#include "vcl/Graphics.h"

namespace {

int BitmapFile() {
    static const int fd = memfd_create("bmp-decode-fuzz", MFD_CLOEXEC);
    return fd;
}

void CheckLoadedAsFile(const std::uint8_t* data, std::size_t size, const image::DecodedBitmap& decoded) {
    const int fd = BitmapFile();
    FUZZ_CHECK(fd >= 0 && ftruncate(fd, 0) == 0);
    FUZZ_CHECK(pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
    TBitmap bitmap;
    bitmap.LoadFromFile(AnsiString("/proc/self/fd/" + std::to_string(fd)));
    FUZZ_CHECK(bitmap.Width() == decoded.width && bitmap.Height() == decoded.height);
    FUZZ_CHECK(bitmap.PixelFormat() == pf24bit);
    const std::size_t stride = static_cast<std::size_t>(decoded.width) * 3;
    for (int y = 0; y < decoded.height; ++y) FUZZ_CHECK(std::memcmp(bitmap.ScanLine(y), decoded.bgr.data() + y * stride, stride) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    image::DecodedBitmap decoded;
    try {
        decoded = image::DecodeBitmap(data, size);
    } catch (const image::BitmapError& error) {
        using Kind = image::BitmapError::Kind;
        FUZZ_CHECK((error.kind == Kind::ReadError && error.message == "Stream read error") ||
                   (error.kind == Kind::NotValid && error.message == "Bitmap image is not valid"));
        return 0;
    }
    if (size == 0) {
        FUZZ_CHECK(decoded.width == 0 && decoded.height == 0 && decoded.bgr.empty());
        return 0;
    }
    FUZZ_CHECK(decoded.width > 0 && decoded.height > 0);
    FUZZ_CHECK(decoded.bgr.size() == static_cast<std::size_t>(decoded.width) * static_cast<std::size_t>(decoded.height) * 3);
    CheckLoadedAsFile(data, size, decoded);
    return 0;
}
