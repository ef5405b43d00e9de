/*
 * Checks the Motion JPEG decoder and the tracker of broken-frame bursts. A four-block picture or a
 * pseudo-random grain is encoded with libjpeg-turbo, and broken variants are built by walking the
 * JPEG's segment headers to find where the entropy-coded data starts and then cutting or patching
 * bytes there. The whole decode and the top-left decode must each accept or refuse every variant,
 * leave the target frame untouched when they refuse, and agree pixel for pixel where both decode.
 * The burst tests feed broken and whole frames at given times and check when a burst is reported
 * and what it counts.
 */
#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "capture/stream/BrokenFrameBursts.h"
#include "capture/stream/MjpegDecoder.h"

namespace {

using capture::BrokenFrameBursts;
using capture::Frame;
using capture::MjpegDecoder;
using Bytes = std::vector<std::uint8_t>;

// Both sizes are multiples of 16, so every subsampling tested covers the picture in whole blocks.
constexpr int kWidth = 64;
constexpr int kHeight = 48;

// Four flat colour blocks: what JPEG keeps well, so a decoded pixel lies near its source.
Frame Picture() {
    Frame frame;
    frame.Resize(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // Bytes run blue, green, red: blue follows the column half, green the row half and red
            // whether the quadrant lies on the diagonal, so (8,8) is 200,180,220 and (56,8) is
            // 30,180,10.
            std::uint8_t* p = frame.Row(y) + 3 * x;
            p[0] = x < kWidth / 2 ? 200 : 30;
            p[1] = y < kHeight / 2 ? 180 : 60;
            p[2] = (x < kWidth / 2) == (y < kHeight / 2) ? 220 : 10;
        }
    return frame;
}

Bytes Encode(const Frame& frame, int subsampling) {
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // Quality 90 with no flags; the library allocates jpeg, which is copied into bytes before
    // tjFree, and a failed encode yields an empty vector.
    const int error =
        tjCompress2(handle, frame.bgr.data(), frame.width, frame.Stride(), frame.height, TJPF_BGR, &jpeg, &size, subsampling, 90, 0);
    Bytes bytes = error == 0 ? Bytes(jpeg, jpeg + size) : Bytes{};
    tjFree(jpeg);
    tjDestroy(handle);
    return bytes;
}

// Where the entropy-coded data starts: just past the start-of-scan segment.
std::size_t ScanStart(const Bytes& jpeg) {
    // Starts past the two-byte start-of-image; each segment is a marker pair followed by a
    // big-endian length that counts itself, so a start-of-scan at 300 with length 12 puts picture
    // data at 314; with none found, the whole size is returned.
    for (std::size_t i = 2; i + 3 < jpeg.size();) {
        const std::size_t length = static_cast<std::size_t>(jpeg[i + 2]) << 8 | jpeg[i + 3];
        if (jpeg[i + 1] == 0xDA) return i + 2 + length;
        i += 2 + length;
    }
    return jpeg.size();
}

// Many cameras leave the Huffman tables out of their frames and rely on the standard ones.
Bytes WithoutHuffmanTables(Bytes jpeg) {
    // Walks the same way but stops at the start-of-scan; erasing a table segment leaves i in
    // place, because the next segment slides into it.
    for (std::size_t i = 2; i + 3 < jpeg.size() && jpeg[i + 1] != 0xDA;) {
        const std::size_t length = static_cast<std::size_t>(jpeg[i + 2]) << 8 | jpeg[i + 3];
        if (jpeg[i + 1] == 0xC4)
            jpeg.erase(jpeg.begin() + static_cast<std::ptrdiff_t>(i), jpeg.begin() + static_cast<std::ptrdiff_t>(i + 2 + length));
        else i += 2 + length;
    }
    return jpeg;
}

struct FrameCase {
    const char* what;
    std::function<Bytes(const Bytes& good)> make;
    // Passed to the decoder as the stream's size, so the doubled width tests a frame that
    // disagrees with it.
    int width, height;  // of the stream
    bool decodes;
    // The expected result of DecodeTopLeft asked for a 20 x 12 region.
    bool topLeftDecodes;  // only the rows above the middle decoded
};

// clang-format off
const FrameCase kCases[] = {
    {"whole frame", [](const Bytes& good) { return good; }, kWidth, kHeight, true, true},
    {"standard Huffman tables left out", [](const Bytes& good) { return WithoutHuffmanTables(good); }, kWidth, kHeight, true, true},
    {"padding after the end of the image", [](const Bytes& good) { Bytes b = good; b.resize(b.size() + 4096, 0); return b; }, kWidth, kHeight, true, true},
    {"cut in the middle of the picture", [](const Bytes& good) { return Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>((ScanStart(good) + good.size()) / 2)); }, kWidth, kHeight, false, false},
    {"cut before its picture data", [](const Bytes& good) { return Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(ScanStart(good))); }, kWidth, kHeight, false, false},
    {"cut to a few bytes", [](const Bytes& good) { return Bytes(good.begin(), good.begin() + 10); }, kWidth, kHeight, false, false},
    {"start of image overwritten", [](const Bytes& good) { Bytes b = good; b[0] = b[1] = 0; return b; }, kWidth, kHeight, false, false},
    {"a stray marker in the picture data", [](const Bytes& good) {
         Bytes b = good;
         // Midway through the picture data, which lies in rows the 20 x 12 region never decodes.
         const std::size_t at = (ScanStart(b) + b.size()) / 2;
         b[at] = 0xFF;
         b[at + 1] = 0xD3;
         return b; }, kWidth, kHeight, false, true},  // below the rows shown
    {"a stray marker in the first rows", [](const Bytes& good) {
         Bytes b = good;
         // Eight bytes into the picture data, within the rows the region needs.
         const std::size_t at = ScanStart(b) + 8;
         b[at] = 0xFF;
         b[at + 1] = 0xD3;
         return b; }, kWidth, kHeight, false, false},
    {"a frame of another size than the stream's", [](const Bytes& good) { return good; }, kWidth * 2, kHeight, false, false},
    {"nothing", [](const Bytes&) { return Bytes{}; }, kWidth, kHeight, false, false},
};
// clang-format on

TEST(MjpegDecoderTest, DecodesWholeFramesAndRefusesBrokenOnesLeavingTheFrameAsItWas) {
    const Frame picture = Picture();
    for (const int subsampling : {TJSAMP_422, TJSAMP_420}) {
        const Bytes good = Encode(picture, subsampling);
        ASSERT_FALSE(good.empty());
        // One decoder serves every case, so state left behind by a refused frame would show in the
        // cases after it.
        MjpegDecoder decoder;
        for (const FrameCase& c : kCases) {
            SCOPED_TRACE(std::string(c.what) + (subsampling == TJSAMP_422 ? ", 4:2:2" : ", 4:2:0"));
            // Exactly as long as the buffer, so that the sanitizers see any read past it.
            const Bytes jpeg = c.make(good);
            Frame frame;
            frame.Resize(2, 2);
            // A 2 x 2 frame filled with 0xEE, so any write made before a refusal is caught.
            frame.bgr.assign(frame.bgr.size(), 0xEE);
            const Frame before = frame;

            // An empty buffer is passed as nullptr rather than as the data() of an empty vector.
            ASSERT_EQ(decoder.Decode(jpeg.empty() ? nullptr : jpeg.data(), jpeg.size(), c.width, c.height, frame), c.decodes)
                << decoder.Reason();
            if (!c.decodes) {
                EXPECT_FALSE(decoder.Reason().empty());
                EXPECT_EQ(frame.width, before.width);
                EXPECT_EQ(frame.bgr, before.bgr);
                continue;
            }
            ASSERT_EQ(frame.width, kWidth);
            ASSERT_EQ(frame.height, kHeight);
            ASSERT_EQ(frame.bgr.size(), picture.bgr.size());
            int worst = 0;
            // The largest absolute byte difference over the whole picture, edges included.
            for (std::size_t i = 0; i < frame.bgr.size(); ++i) worst = std::max(worst, std::abs(frame.bgr[i] - picture.bgr[i]));
            // Colour is halved across the blocks' edges; inside them JPEG is close.
            EXPECT_LE(worst, 100);
            // Points eight pixels inside each quadrant, away from the edges where colour is
            // shared.
            for (const auto& [x, y] : {std::pair{8, 8}, std::pair{56, 8}, std::pair{8, 40}, std::pair{56, 40}})
                for (int channel = 0; channel < 3; ++channel)
                    EXPECT_NEAR(frame.Row(y)[3 * x + channel], picture.Row(y)[3 * x + channel], 6) << x << "," << y;
        }
    }
}

// The top-left decode refuses what the whole one does where it looks, and a
// frame cut short though it never reads that far.
TEST(MjpegDecoderTest, TheTopLeftDecodeRefusesBrokenFramesLeavingTheFrameAsItWas) {
    const Frame picture = Picture();
    for (const int subsampling : {TJSAMP_422, TJSAMP_420}) {
        const Bytes good = Encode(picture, subsampling);
        MjpegDecoder decoder;
        for (const FrameCase& c : kCases) {
            SCOPED_TRACE(std::string(c.what) + (subsampling == TJSAMP_422 ? ", 4:2:2" : ", 4:2:0"));
            const Bytes jpeg = c.make(good);
            Frame frame;
            frame.Resize(2, 2);
            frame.bgr.assign(frame.bgr.size(), 0xEE);
            const Frame before = frame;
            // Asks for the 20 x 12 region; on success the frame must take exactly that size.
            ASSERT_EQ(decoder.DecodeTopLeft(jpeg.empty() ? nullptr : jpeg.data(), jpeg.size(), c.width, c.height, 20, 12, frame),
                      c.topLeftDecodes)
                << decoder.Reason();
            if (c.topLeftDecodes) {
                EXPECT_EQ(frame.width, 20);
                EXPECT_EQ(frame.height, 12);
            } else {
                EXPECT_FALSE(decoder.Reason().empty());
                EXPECT_EQ(frame.width, before.width);
                EXPECT_EQ(frame.bgr, before.bgr);
            }
        }
    }
}

// Grain everywhere, so a pixel that is not the whole decode's shows.
Frame Grain(int width, int height) {
    Frame frame;
    frame.Resize(width, height);
    unsigned seed = 7;
    for (std::uint8_t& byte : frame.bgr) {
        // A fixed seed makes the grain the same on every run; (seed >> 24) / 2 + 64 keeps each
        // byte between 64 and 191.
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>((seed >> 24) / 2 + 64);
    }
    return frame;
}

TEST(MjpegDecoderTest, TheTopLeftDecodeGivesTheWholeDecodesPixels) {
    const struct {
        int width, height, shownWidth, shownHeight;
    } regions[] = {
        {640, 480, 357, 297},                        // the main form's panel on a VGA camera
        {176, 144, 16, 8},                           // one block
        {176, 144, 1, 1},     {176, 144, 175, 143},  // all but the last column and row
        {176, 144, 500, 500},                        // larger than the frame: all of it
        {100, 50, 33, 49},                           // a frame of partial blocks
    };
    // Adds 4:4:4 to the two camera subsamplings, so regions are checked against blocks of every
    // size.
    for (const int subsampling : {TJSAMP_422, TJSAMP_420, TJSAMP_444}) {
        for (const auto& r : regions) {
            SCOPED_TRACE(testing::Message() << r.width << " x " << r.height << " shown " << r.shownWidth << " x " << r.shownHeight
                                            << ", subsampling " << subsampling);
            const Bytes jpeg = Encode(Grain(r.width, r.height), subsampling);
            MjpegDecoder decoder;
            Frame whole, shown;
            ASSERT_TRUE(decoder.Decode(jpeg.data(), jpeg.size(), r.width, r.height, whole)) << decoder.Reason();
            ASSERT_TRUE(decoder.DecodeTopLeft(jpeg.data(), jpeg.size(), r.width, r.height, r.shownWidth, r.shownHeight, shown))
                << decoder.Reason();
            // The region is clamped to the frame, so 500 x 500 on 176 x 144 gives 176 x 144.
            ASSERT_EQ(shown.width, std::min(r.width, r.shownWidth));
            ASSERT_EQ(shown.height, std::min(r.height, r.shownHeight));
            // Each region row must match the same row of the whole decode byte for byte, over the
            // region's width.
            for (int y = 0; y < shown.height; ++y)
                ASSERT_TRUE(std::equal(shown.Row(y), shown.Row(y) + shown.Stride(), whole.Row(y))) << "row " << y;
        }
    }
}

TEST(MjpegDecoderTest, ABrokenFrameDoesNotSpoilTheNext) {
    const Bytes good = Encode(Picture(), TJSAMP_422);
    // Half the bytes, so the frame ends partway through its picture data.
    const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
    MjpegDecoder decoder;
    Frame frame;
    ASSERT_TRUE(decoder.Decode(good.data(), good.size(), kWidth, kHeight, frame));
    const Frame first = frame;
    EXPECT_FALSE(decoder.Decode(cut.data(), cut.size(), kWidth, kHeight, frame));
    // The refused frame leaves the first decode's pixels in place.
    EXPECT_EQ(frame.bgr, first.bgr);
    ASSERT_TRUE(decoder.Decode(good.data(), good.size(), kWidth, kHeight, frame)) << decoder.Reason();
    // A good frame after the broken one decodes to the same pixels as before.
    EXPECT_EQ(frame.bgr, first.bgr);
}

struct BurstStep {
    std::int64_t atMs;
    // Broken frames are noted at atMs; whole frames carry no time.
    char what;     // 'b' a broken frame, 'w' a whole one, '?' a look at the time
    int reported;  // for '?': frames of the burst reported now, 0 for none
};

struct BurstCase {
    const char* what;
    std::vector<BurstStep> steps;
};

// One report a burst: once a second has passed since its last broken frame
// and five whole frames have come since.
// clang-format off
const BurstCase kBurstCases[] = {
    {"nothing broken", {{0, 'w', 0}, {5000, '?', 0}}},
    {"every fifth frame broken at 30 a second",
     {{0, 'b', 0}, {33, 'w', 0}, {67, 'w', 0}, {100, 'w', 0}, {133, 'w', 0}, {167, 'b', 0}, {200, 'w', 0},
      {233, 'w', 0}, {267, 'w', 0}, {300, 'w', 0}, {333, 'w', 0}, {1166, '?', 0}, {1167, '?', 2}, {5000, '?', 0}}},
    {"every other frame broken at two a second",
     {{0, 'b', 0}, {500, 'w', 0}, {1000, 'b', 0}, {1500, 'w', 0}, {2000, 'b', 0}, {2500, 'w', 0}, {3000, 'w', 0},
      {3500, 'w', 0}, {4000, 'w', 0}, {4400, '?', 0}, {4500, 'w', 0}, {4500, '?', 3}}},
    {"a second past, but no whole frame yet", {{0, 'b', 0}, {3000, '?', 0}, {3000, 'w', 0}, {3001, 'w', 0},
                                                {3002, 'w', 0}, {3003, 'w', 0}, {3004, '?', 0}, {3004, 'w', 0}, {3004, '?', 1}}},
};
// clang-format on

TEST(BrokenFrameBurstsTest, ReportsEachBurstOnceWhenItIsOver) {
    // Nanoseconds per millisecond: the tracker is given times in nanoseconds.
    constexpr std::int64_t kMs = 1'000'000;
    for (const BurstCase& c : kBurstCases) {
        SCOPED_TRACE(c.what);
        BrokenFrameBursts bursts;
        for (const BurstStep& step : c.steps) {
            SCOPED_TRACE(step.atMs);
            if (step.what == 'b') {
                bursts.Note(step.atMs * kMs, "broken at " + std::to_string(step.atMs));
            } else if (step.what == 'w') {
                bursts.NoteWhole();
            } else {
                // In the 30-a-second case the last broken frame comes at 167 and five whole ones
                // follow by 333; at 1166 less than a second has passed, so nothing is reported,
                // and at 1167 the burst of 2 is.
                const auto burst = bursts.Ended(step.atMs * kMs);
                // In the two-a-second case the fifth whole frame after the break at 2000 arrives
                // at 4500, so the look at 4400 gets nothing and the look at 4500 gets all 3 broken
                // frames.
                EXPECT_EQ(burst ? burst->frames : 0, step.reported);
            }
        }
    }
}

TEST(BrokenFrameBurstsTest, TheStreamsEndReportsTheBurstInProgress) {
    constexpr std::int64_t kMs = 1'000'000;
    BrokenFrameBursts bursts;
    EXPECT_FALSE(bursts.Flush());
    bursts.Note(100 * kMs, "cut short");
    bursts.Note(400 * kMs, "not a JPEG");
    // Flush reports at once, without the second or the five whole frames that Ended waits for.
    const auto burst = bursts.Flush();
    ASSERT_TRUE(burst);
    EXPECT_EQ(burst->frames, 2);
    // The span runs from the first broken frame to the last: 400 - 100 = 300 ms.
    EXPECT_EQ(burst->lengthNs, 300 * kMs);
    EXPECT_EQ(burst->lastReason, "not a JPEG");
    // A burst is reported once; afterwards neither Flush nor Ended finds anything.
    EXPECT_FALSE(bursts.Flush());
    EXPECT_FALSE(bursts.Ended(10'000 * kMs));
}

}  // namespace
