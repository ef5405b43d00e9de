// The still-image driver loading any file: it opens with a whole frame of the
// image's size, or does not open.

#include <sys/mman.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QImageReader>
#include <QString>
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "capture/drivers/ImageDriver.h"

namespace {

// One in-memory file for every input, named through /proc: no disk, no clean-up.
int ImageFile() {
    static const int fd = memfd_create("image-driver-fuzz", MFD_CLOEXEC);
    return fd;
}

// Qt's decoders carry no coverage instrumentation of their own, so the fuzzer
// is told through extra counters which decoder took an input, whether it gave
// a picture and of what size class; it then keeps inputs that reach each.
constexpr const char* kFormats[] = {"bmp", "png", "jpeg", "gif", "ico", "cur", "pbm", "pgm", "ppm", "xbm", "xpm", "svg"};
constexpr int kFormatSlots = static_cast<int>(std::size(kFormats)) + 1;
constexpr int kSizeClasses = 17;
__attribute__((used, section("__libfuzzer_extra_counters"))) std::uint8_t decoderCounters[kFormatSlots * 2 * kSizeClasses];

void NoteDecoder(const QString& path, bool opened, int width, int height) {
    const QByteArray format = QImageReader::imageFormat(path);
    int slot = kFormatSlots - 1;
    for (int i = 0; i < kFormatSlots - 1; ++i)
        if (format == kFormats[i]) slot = i;
    const int sizeClass = std::min<int>(kSizeClasses - 1, std::bit_width(static_cast<unsigned>(std::max(width, height))));
    std::uint8_t& counter = decoderCounters[(slot * 2 + (opened ? 1 : 0)) * kSizeClasses + sizeClass];
    if (counter < 255) ++counter;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Image plugins (JPEG among them) are found through the application object.
    static QCoreApplication application(*argc, *argv);
    // Pictures up to 8 MB take every path of the driver; larger ones only take
    // the same rows longer, and Qt refuses them here as it refuses those past
    // its own limit, so the time goes to more inputs instead.
    QImageReader::setAllocationLimit(8);
    FUZZ_CHECK(ImageFile() >= 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = ImageFile();
    FUZZ_CHECK(ftruncate(fd, 0) == 0);
    FUZZ_CHECK(pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    capture::ImageDriver driver(path);
    const bool opened = driver.Open();
    const capture::Frame* shown = driver.NewestFrame();
    NoteDecoder(QString::fromStdString(path), opened, shown ? shown->width : 0, shown ? shown->height : 0);
    if (opened) {
        const capture::Frame* frame = driver.NewestFrame();
        FUZZ_CHECK(frame != nullptr && !frame->Empty());
        FUZZ_CHECK(frame->bgr.size() == static_cast<std::size_t>(frame->width) * static_cast<std::size_t>(frame->height) * 3);
        driver.Close();
        FUZZ_CHECK(driver.NewestFrame() == nullptr);
    } else {
        FUZZ_CHECK(driver.NewestFrame() == nullptr);
    }
    return 0;
}
