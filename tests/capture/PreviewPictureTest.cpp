#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/PreviewPicture.h"

namespace {

using capture::Frame;

// Widths around the vector steps (8 pixels, stopping with 10 left) and a wide one.
TEST(PreviewPictureTest, EveryKernelCopiesEachPixelAndTouchesNothingBeyondTheRow) {
    for (const capture::PreviewKernel& k : capture::PreviewKernels()) {
        for (int width : {1, 2, 7, 8, 9, 10, 11, 17, 18, 19, 33, 1921}) {
            SCOPED_TRACE(std::string(k.name) + " width " + std::to_string(width));
            // The input row at the very end of its buffer, so that an over-read is
            // a sanitizer finding; the output with a guard after it.
            std::vector<std::uint8_t> bgr(3 * static_cast<std::size_t>(width));
            for (std::size_t i = 0; i < bgr.size(); ++i) bgr[i] = static_cast<std::uint8_t>(i * 7 + 3);
            std::vector<std::uint8_t> out(4 * static_cast<std::size_t>(width) + 16, 0x5A);
            k.convertRow(bgr.data(), out.data(), width);
            for (int c = 0; c < width; ++c) {
                const std::uint8_t want[4] = {bgr[3 * c], bgr[3 * c + 1], bgr[3 * c + 2], 0xFF};
                for (int i = 0; i < 4; ++i) ASSERT_EQ(out[4 * c + i], want[i]) << "pixel " << c << " byte " << i;
            }
            for (std::size_t i = 4 * static_cast<std::size_t>(width); i < out.size(); ++i) ASSERT_EQ(out[i], 0x5A) << "byte " << i;
        }
    }
}

Frame Filled(int width, int height, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    Frame frame;
    frame.Resize(width, height);
    for (std::size_t i = 0; i < frame.bgr.size(); i += 3) {
        frame.bgr[i] = b;
        frame.bgr[i + 1] = g;
        frame.bgr[i + 2] = r;
    }
    return frame;
}

// A steady stream reuses the picture's pixels, but never writes into a picture
// that someone still holds, and follows a change of size.
TEST(PreviewPictureTest, ReusesOnlyPixelsNobodyElseHolds) {
    QImage picture;
    capture::ConvertToPreview(Filled(20, 3, 1, 2, 3), picture);
    ASSERT_EQ(picture.format(), QImage::Format_RGB32);
    EXPECT_EQ(picture.pixel(19, 2), 0xFF030201u);
    const uchar* pixels = picture.constBits();

    capture::ConvertToPreview(Filled(20, 3, 4, 5, 6), picture);
    EXPECT_EQ(picture.constBits(), pixels);
    EXPECT_EQ(picture.pixel(0, 0), 0xFF060504u);

    const QImage held = picture;
    capture::ConvertToPreview(Filled(20, 3, 7, 8, 9), picture);
    EXPECT_EQ(held.pixel(0, 0), 0xFF060504u);
    EXPECT_EQ(picture.pixel(0, 0), 0xFF090807u);

    capture::ConvertToPreview(Filled(5, 4, 1, 1, 1), picture);
    EXPECT_EQ(picture.size(), QSize(5, 4));
    capture::ConvertToPreview(Frame{}, picture);
    EXPECT_TRUE(picture.isNull());
}

}  // namespace
