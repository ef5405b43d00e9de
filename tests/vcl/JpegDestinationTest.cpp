// libjpeg writing into a vector of ours: whole files that decode, and an
// encoder that fails after the vector has grown leaves nothing freed twice (the
// sanitizer build checks the memory).

#include "vcl/JpegDestination.h"

#include <gtest/gtest.h>

#include <QImage>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <vector>
// libjpeg's header needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

namespace {

struct Errors {
    jpeg_error_mgr manager;
    std::jmp_buf escape;
};

[[noreturn]] void Escape(j_common_ptr info) { std::longjmp(reinterpret_cast<Errors*>(info->err)->escape, 1); }

// Noise compresses badly, so a few hundred rows outgrow any first block.
std::vector<std::uint8_t> NoisyRow(int width, int y) {
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3);
    std::uint32_t x = 2463534242u ^ static_cast<std::uint32_t>(y);
    for (std::uint8_t& byte : row) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        byte = static_cast<std::uint8_t>(x);
    }
    return row;
}

// Encodes width x height of noise into out; failAfterGrowth makes the encoder
// fail as soon as out has grown past its first size. True when it finished.
bool Encode(int width, int height, bool failAfterGrowth, std::vector<std::uint8_t>& out) {
    jpeg_compress_struct info{};
    Errors errors{};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = Escape;
    if (setjmp(errors.escape)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg::WriteToVector(&info, &out);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    const std::size_t firstSize = out.size();
    while (info.next_scanline < info.image_height) {
        if (failAfterGrowth && out.size() > firstSize) ERREXIT(&info, JERR_BAD_STATE);
        std::vector<std::uint8_t> row = NoisyRow(width, static_cast<int>(info.next_scanline));
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

TEST(JpegDestination, HoldsWholeFilesOfAnySize) {
    for (const int side : {1, 16, 600}) {
        SCOPED_TRACE(side);
        std::vector<std::uint8_t> out{1, 2, 3};  // what was there before goes
        ASSERT_TRUE(Encode(side, side, false, out));
        const QImage decoded = QImage::fromData(out.data(), static_cast<int>(out.size()), "JPEG");
        EXPECT_EQ(decoded.size(), QSize(side, side));
        ASSERT_GE(out.size(), 4u);
        EXPECT_EQ(out[out.size() - 2], 0xFF);  // ends in the end-of-image marker
        EXPECT_EQ(out[out.size() - 1], 0xD9);
    }
}

TEST(JpegDestination, EncoderFailingAfterGrowthLeavesTheVectorToItsOwner) {
    std::vector<std::uint8_t> out;
    EXPECT_FALSE(Encode(600, 600, true, out));
    // Still the caller's, and usable: a second encoding into it works.
    EXPECT_FALSE(out.empty());
    ASSERT_TRUE(Encode(16, 16, false, out));
    EXPECT_EQ(QImage::fromData(out.data(), static_cast<int>(out.size()), "JPEG").size(), QSize(16, 16));
}

}  // namespace
