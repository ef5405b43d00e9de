#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

#include "capture/drivers/v4l2/V4l2Frame.h"

namespace {

using capture::Frame;
using capture::v4l2::CopyBufferToFrame;

struct BufferCase {
    const char* what;
    int width, height;
    std::size_t bytesPerLine;
    std::size_t bufferBytes;  // what the mapping holds
    std::size_t used;         // what the device reported
    bool copies;
};

// A device buffer is trusted for no more than the bytes it reports, and the
// layout for no more than what a frame can hold.
const BufferCase kCases[] = {
    {"packed rows, exactly whole", 4, 3, 12, 36, 36, true},
    {"padded rows, exactly whole", 4, 3, 16, 48, 48, true},
    {"more reported than the layout needs", 4, 3, 12, 64, 64, true},
    {"last row's padding missing", 4, 3, 16, 44, 44, false},
    {"one byte short", 4, 3, 12, 36, 35, false},
    {"nothing reported", 4, 3, 12, 36, 0, false},
    {"row shorter than its pixels", 4, 3, 11, 36, 36, false},
    {"no rows", 4, 0, 12, 36, 36, false},
    {"no columns", 0, 3, 12, 36, 36, false},
    {"negative size", -4, 3, 12, 36, 36, false},
    {"wider than any device format", 16385, 1, 16385 * 3, 16385 * 3, 16385 * 3, false},
    {"row length that overflows with the height", 4, 3, std::numeric_limits<std::size_t>::max() / 2, 36, 36, false},
};

TEST(V4l2FrameTest, CopiesOnlyBuffersThatHoldAWholeFrame) {
    for (const BufferCase& c : kCases) {
        SCOPED_TRACE(c.what);
        // Exactly as long as the mapping, so that the sanitizers see any read past it.
        std::vector<std::uint8_t> buffer(c.bufferBytes);
        std::iota(buffer.begin(), buffer.end(), std::uint8_t{1});
        Frame frame;
        frame.Resize(2, 2);
        frame.bgr.assign(frame.bgr.size(), 0xEE);
        frame.sequence = 7;
        const Frame before = frame;

        ASSERT_EQ(CopyBufferToFrame(buffer.data(), c.used, c.width, c.height, c.bytesPerLine, frame), c.copies);
        EXPECT_EQ(frame.sequence, 7u);  // numbering frames is the driver's business
        if (!c.copies) {
            EXPECT_EQ(frame.width, before.width);
            EXPECT_EQ(frame.height, before.height);
            EXPECT_EQ(frame.bgr, before.bgr);
            continue;
        }
        ASSERT_EQ(frame.width, c.width);
        ASSERT_EQ(frame.height, c.height);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width * 3; ++x)
                EXPECT_EQ(frame.Row(y)[x], buffer[static_cast<std::size_t>(y) * c.bytesPerLine + x]) << x << "," << y;
    }
}

TEST(V4l2FrameTest, NoBufferIsNoFrame) {
    Frame frame;
    EXPECT_FALSE(CopyBufferToFrame(nullptr, 36, 4, 3, 12, frame));
    EXPECT_TRUE(frame.Empty());
}

}  // namespace
