#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "capture/Frame.h"
#include "image/BitmapWriter.h"

namespace {

using capture::Frame;

Frame Numbered(int width, int height) {
    Frame frame;
    frame.Resize(width, height);
    for (std::size_t i = 0; i < frame.bgr.size(); ++i) frame.bgr[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return frame;
}

// The file written row by row from the frame holds the bytes of the bitmap
// made whole in memory: padding, row order, and more rows than one gathered write takes.
TEST(BitmapWriterTest, TheWrittenFileIsTheEncodedBitmap) {
    const struct { int width, height; } sizes[] = {{7, 5}, {4, 3}, {1, 1}, {3, 2500}, {4096, 2}};
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = QDir(dir.path()).filePath("1.bmp").toStdString();
    for (const auto& size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
        const Frame frame = Numbered(size.width, size.height);
        ASSERT_TRUE(image::WriteBitmapFile(path, frame.width, frame.height, frame.bgr.data()));
        QFile file(QString::fromStdString(path));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray written = file.readAll();
        const std::vector<std::uint8_t> encoded = image::EncodeBitmap(frame.width, frame.height, frame.bgr.data());
        ASSERT_EQ(static_cast<std::size_t>(written.size()), encoded.size());
        EXPECT_TRUE(std::equal(encoded.begin(), encoded.end(), reinterpret_cast<const std::uint8_t*>(written.constData())));
    }
}

}  // namespace
