#include "capture/drivers/ImageDriver.h"

#include <QImage>
#include <cstring>

namespace capture {

bool ImageDriver::Open() {
    QImage image(QString::fromStdString(path_));
    if (image.isNull()) return false;
    image = image.convertToFormat(QImage::Format_BGR888);
    // The conversion needs memory of its own and answers a null image without it.
    if (image.isNull()) return false;
    frame_.Resize(image.width(), image.height());
    for (int y = 0; y < image.height(); ++y) std::memcpy(frame_.Row(y), image.constScanLine(y), static_cast<size_t>(frame_.Stride()));
    frame_.sequence = 1;
    open_ = true;
    return true;
}

}  // namespace capture
