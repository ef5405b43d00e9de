#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "capture/recording/jpeg/MotionJpegEncoder.h"

namespace {

using capture::MotionJpegEncoder;

// Flat grey needs a handful of Huffman symbols, noise nearly all of them: tables
// fitted to the first and kept for the second must still code every symbol.
std::vector<std::uint8_t> Flat(int width, int height) {
    return std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3, 128);
}

std::vector<std::uint8_t> Noise(int width, int height, unsigned seed) {
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0; i < bgr.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        bgr[i] = static_cast<std::uint8_t>(seed >> 23);
    }
    return bgr;
}

struct Decoded {
    bool ok = false;
    int subsampling = -1;
    std::vector<std::uint8_t> bgr;
};

// As a strict reader decodes it: any warning (a bad code, data cut short) fails.
Decoded Decode(const std::vector<std::uint8_t>& jpeg, int width, int height) {
    Decoded out;
    tjhandle handle = tjInitDecompress();
    int w = 0, h = 0, colourspace = 0;
    const auto size = static_cast<unsigned long>(jpeg.size());
    if (tjDecompressHeader3(handle, jpeg.data(), size, &w, &h, &out.subsampling, &colourspace) == 0 && w == width && h == height) {
        out.bgr.resize(static_cast<std::size_t>(width) * height * 3);
        out.ok = tjDecompress2(handle, jpeg.data(), size, out.bgr.data(), width, width * 3, height, TJPF_BGR, TJFLAG_STOPONWARNING) == 0;
    }
    tjDestroy(handle);
    return out;
}

double MeanDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i]));
    return sum / static_cast<double>(a.size());
}

// Odd sizes leave partial blocks at the right and bottom edges; the frames run
// past a refit, so both fitted and kept tables are used on pictures unlike their own.
TEST(MotionJpegEncoderTest, EveryFrameDecodesCleanlyWhetherItsTablesWereFittedToItOrKept) {
    const struct { int width, height; } sizes[] = {{320, 240}, {33, 17}, {1, 1}, {8, 2000}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
        MotionJpegEncoder encoder;
        ASSERT_TRUE(encoder.Open(size.width, size.height, 90)) << encoder.Error();
        std::vector<std::uint8_t> jpeg;
        for (int n = 0; n < MotionJpegEncoder::kRefitEvery + 3; ++n) {
            const bool flat = n == 0 || n == MotionJpegEncoder::kRefitEvery;
            const std::vector<std::uint8_t> source = flat ? Flat(size.width, size.height) : Noise(size.width, size.height, n);
            ASSERT_TRUE(encoder.Encode(source.data(), size.width * 3, jpeg)) << encoder.Error();
            const Decoded decoded = Decode(jpeg, size.width, size.height);
            ASSERT_TRUE(decoded.ok) << "frame " << n;
            EXPECT_EQ(decoded.subsampling, TJSAMP_420) << "frame " << n;
            // Huffman coding loses nothing: a fresh encoder, its tables fitted
            // to this very frame, must give the same pixels.
            MotionJpegEncoder fresh;
            ASSERT_TRUE(fresh.Open(size.width, size.height, 90));
            std::vector<std::uint8_t> reference;
            ASSERT_TRUE(fresh.Encode(source.data(), size.width * 3, reference));
            EXPECT_EQ(decoded.bgr, Decode(reference, size.width, size.height).bgr) << "frame " << n;
            if (flat) {
                EXPECT_LT(MeanDifference(decoded.bgr, source), 1.0) << "frame " << n;
            }
        }
    }
}

// The rows are read rowBytes apart, so padding between them never shows.
TEST(MotionJpegEncoderTest, ReadsRowsAtTheirStride) {
    constexpr int kWidth = 40, kHeight = 24, kRowBytes = kWidth * 3 + 7;
    const std::vector<std::uint8_t> tight = Flat(kWidth, kHeight);
    std::vector<std::uint8_t> padded(static_cast<std::size_t>(kRowBytes) * kHeight, 255);
    for (int y = 0; y < kHeight; ++y) std::copy_n(tight.begin() + y * kWidth * 3, kWidth * 3, padded.begin() + y * kRowBytes);
    MotionJpegEncoder encoder;
    ASSERT_TRUE(encoder.Open(kWidth, kHeight, 75));
    std::vector<std::uint8_t> jpeg;
    ASSERT_TRUE(encoder.Encode(padded.data(), kRowBytes, jpeg));
    const Decoded decoded = Decode(jpeg, kWidth, kHeight);
    ASSERT_TRUE(decoded.ok);
    EXPECT_LT(MeanDifference(decoded.bgr, tight), 1.0);
}

TEST(MotionJpegEncoderTest, AFrameBeforeOpenFailsWithAReason) {
    MotionJpegEncoder encoder;
    std::vector<std::uint8_t> jpeg;
    const std::vector<std::uint8_t> source = Flat(8, 8);
    EXPECT_FALSE(encoder.Encode(source.data(), 24, jpeg));
    EXPECT_FALSE(encoder.Error().empty());
}

}  // namespace
