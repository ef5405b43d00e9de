#include "capture/drivers/ImageDriver.h"

#include <QByteArrayView>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <cerrno>
#include <cstring>

#include "capture/CaptureLog.h"
#include "files/RegularFile.h"
#include "image/FrameLimits.h"

namespace capture {
namespace {

// The path as it can be read in a log whatever its bytes, and a word on why
// it may not name the file meant when its bytes are no text of the file system's encoding.
QString Describe(const std::string& path) {
    QString text = "\"" + QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())) + "\"";
    if (!QByteArrayView(path.data(), static_cast<qsizetype>(path.size())).isValidUtf8())
        text += " (not valid UTF-8, the file system's encoding: the name may not be the one meant)";
    return text;
}

}  // namespace

bool ImageDriver::Open() {
    // Opened as a file of the file system, never as a toolkit resource, and
    // only when it is a regular file, so a FIFO or a device cannot hold the caller.
    files::RegularFile file;
    if (!file.Open(path_)) {
        qCWarning(lcImage).noquote() << "cannot open" << Describe(path_)
                                     << "as a still image:" << (errno == EINVAL ? "not a regular file" : std::strerror(errno));
        return false;
    }
    QFile device;
    if (!device.open(file.Descriptor(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) return false;
    QImageReader reader(&device);
    // The size from the file's header, before anything is decoded.
    const QSize declared = reader.size();
    auto fits = [](QSize size) {
        return image::FitsFrameLimits(static_cast<std::uint64_t>(size.width()), static_cast<std::uint64_t>(size.height()));
    };
    if (declared.isValid() && !fits(declared)) {
        qCWarning(lcImage).noquote() << QString("%1 is %2 x %3 pixels, larger than a frame may be (%4 a side, %5 pixels)")
                                            .arg(Describe(path_))
                                            .arg(declared.width())
                                            .arg(declared.height())
                                            .arg(image::kMaxFrameSide)
                                            .arg(image::kMaxFramePixels);
        return false;
    }
    QImage picture = reader.read();
    if (picture.isNull()) {
        qCWarning(lcImage).noquote() << "cannot read" << Describe(path_) << "as a picture:" << reader.errorString();
        return false;
    }
    if (!fits(picture.size())) {
        qCWarning(lcImage).noquote() << Describe(path_) << "is larger than a frame may be";
        return false;
    }
    picture = picture.convertToFormat(QImage::Format_BGR888);
    // The conversion needs memory of its own and answers a null image without it.
    if (picture.isNull()) return false;
    frame_.Resize(picture.width(), picture.height());
    for (int y = 0; y < picture.height(); ++y) std::memcpy(frame_.Row(y), picture.constScanLine(y), static_cast<size_t>(frame_.Stride()));
    frame_.sequence = 1;
    open_ = true;
    return true;
}

}  // namespace capture
