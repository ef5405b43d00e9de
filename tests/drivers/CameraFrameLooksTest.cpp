// What the pump makes of a camera's newest frame, for both streaming drivers
// and both kinds of picture: the region a view shows, the whole frame only
// where it is asked for, each at most once a frame; the looks decode nothing.

#include <gtest/gtest.h>

#include <spa/param/video/raw.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture/drivers/pipewire/CameraStream.h"
#include "capture/drivers/pipewire/PictureDecoding.h"
#include "capture/drivers/pipewire/RawConversion.h"
#include "capture/stream/MjpegPictureDecoder.h"
#include "capture/stream/NewestCameraFrame.h"
#include "support/FakeV4l2Device.h"

namespace {

using capture::CameraFrame;
using capture::Frame;
using capture::NewestCameraFrame;
using capture::WantedPicture;

constexpr int kWidth = FakeV4l2Device::kWidth;
constexpr int kHeight = FakeV4l2Device::kHeight;

CameraFrame MotionJpeg(int value, std::uint64_t sequence) {
    CameraFrame frame;
    frame.bytes = FakeV4l2Device::MotionJpegFrame(value);
    frame.format = capture::pipewire::CameraStream::kMotionJpeg;
    frame.width = kWidth;
    frame.height = kHeight;
    frame.sequence = sequence;
    frame.timeNs = static_cast<std::int64_t>(sequence) * 1000;
    return frame;
}

// A YUY2 picture whose every pixel differs from its neighbours, two bytes of padding a row.
CameraFrame Yuy2(int value, std::uint64_t sequence) {
    constexpr int kStride = kWidth * 2 + 2;
    CameraFrame frame;
    frame.bytes.resize(static_cast<std::size_t>(kStride) * kHeight);
    for (std::size_t i = 0; i < frame.bytes.size(); ++i) frame.bytes[i] = static_cast<std::uint8_t>(value + i * 7);
    frame.format = SPA_VIDEO_FORMAT_YUY2;
    frame.planeCount = 1;
    frame.planes[0] = {0, frame.bytes.size(), kStride};
    frame.width = kWidth;
    frame.height = kHeight;
    frame.sequence = sequence;
    frame.timeNs = static_cast<std::int64_t>(sequence) * 1000;
    return frame;
}

// What the whole decode or conversion of frame gives, made apart.
Frame WholeOf(const CameraFrame& frame) {
    capture::pipewire::PictureDecoding decoder;
    Frame whole;
    EXPECT_TRUE(decoder.Decode(frame, frame.width, frame.height, whole)) << decoder.Reason();
    return whole;
}

void ExpectTopLeftOf(const Frame& region, const Frame& whole, int width, int height) {
    ASSERT_EQ(region.width, width);
    ASSERT_EQ(region.height, height);
    for (int y = 0; y < region.height; ++y)
        ASSERT_TRUE(std::equal(region.Row(y), region.Row(y) + region.Stride(), whole.Row(y))) << "row " << y;
}

struct Kind {
    const char* name;
    std::function<CameraFrame(int, std::uint64_t)> make;
    std::function<std::unique_ptr<capture::PictureDecoder>()> decoder;
};
const Kind kKinds[] = {
    {"Motion JPEG, as the V4L2 driver decodes it", MotionJpeg, [] { return std::make_unique<capture::MjpegPictureDecoder>(); }},
    {"Motion JPEG, as the PipeWire driver decodes it", MotionJpeg, [] { return std::make_unique<capture::pipewire::PictureDecoding>(); }},
    {"YUY2, as the PipeWire driver converts it", Yuy2, [] { return std::make_unique<capture::pipewire::PictureDecoding>(); }},
};

NewestCameraFrame Newest(const Kind& kind) { return NewestCameraFrame(kind.decoder(), kind.decoder()); }

TEST(CameraFrameLooks, ThePumpMakesTheViewsRegionAndTheWholeFrameOnlyWhenAskedOnceAFrame) {
    const WantedPicture view{20, 12, false};
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        NewestCameraFrame newest = Newest(kind);
        EXPECT_EQ(newest.Shown(), nullptr);
        CameraFrame frame = kind.make(10, 1);
        const Frame first = WholeOf(frame);
        ASSERT_TRUE(newest.Take(frame, view)) << newest.Reason();
        ASSERT_NE(newest.Shown(), nullptr);
        ExpectTopLeftOf(*newest.Shown(), first, 20, 12);
        EXPECT_EQ(newest.Shown()->sequence, 1u);
        EXPECT_EQ(newest.Whole(), nullptr) << "nothing asked for the whole frame";
        EXPECT_EQ(newest.Sent()->sequence, 1u);

        // However often the pump comes back for the same view: nothing more.
        newest.Make(view);
        newest.Make(view);
        EXPECT_EQ(newest.Counts().topLeft, 1u);
        // A view of another size: its region, once.
        const WantedPicture larger{24, 20, false};
        newest.Make(larger);
        newest.Make(larger);
        EXPECT_EQ(newest.Counts().topLeft, 2u);
        ExpectTopLeftOf(*newest.Shown(), first, 24, 20);

        // A snapshot asks: the whole frame once, which then serves the view too.
        newest.Make({20, 12, true});
        newest.Make({20, 12, true});
        newest.Make(view);
        EXPECT_EQ(newest.Counts().whole, 1u);
        EXPECT_EQ(newest.Counts().topLeft, 2u);
        ASSERT_NE(newest.Whole(), nullptr);
        EXPECT_EQ(newest.Whole()->bgr, first.bgr);
        EXPECT_EQ(newest.Whole()->sequence, 1u);
        EXPECT_EQ(newest.Shown(), newest.Whole());

        // The next frame: its region only; the whole frame made before is the older one's.
        CameraFrame second = kind.make(40, 2);
        const Frame secondWhole = WholeOf(second);
        ASSERT_TRUE(newest.Take(second, view));
        ExpectTopLeftOf(*newest.Shown(), secondWhole, 20, 12);
        EXPECT_EQ(newest.Whole()->sequence, 1u);
        EXPECT_EQ(second.sequence, 1u) << "the frame kept before comes back, its bytes to be filled again";

        // No view yet, a view as large as the frame, or a recording: whole at once.
        for (const WantedPicture& whole : {WantedPicture{}, WantedPicture{kWidth, 500, false}, WantedPicture{20, 12, true}}) {
            const std::uint64_t decodes = newest.Counts().whole;
            const std::uint64_t sequence = newest.Sent()->sequence + 1;
            CameraFrame next = kind.make(static_cast<int>(sequence) * 20, sequence);
            const Frame reference = WholeOf(next);
            ASSERT_TRUE(newest.Take(next, whole));
            EXPECT_EQ(newest.Counts().whole, decodes + 1);
            EXPECT_EQ(newest.Shown(), newest.Whole());
            EXPECT_EQ(newest.Whole()->bgr, reference.bgr);
            EXPECT_EQ(newest.Whole()->sequence, sequence);
        }
        EXPECT_EQ(newest.Counts().topLeft, 3u);

        newest.Clear();
        EXPECT_EQ(newest.Shown(), nullptr);
        EXPECT_EQ(newest.Whole(), nullptr);
        EXPECT_EQ(newest.Sent(), nullptr);
    }
}

TEST(CameraFrameLooks, BrokenFramesAreRefusedAndTheNewestStaysAsItWas) {
    const WantedPicture view{16, 4, false};
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        NewestCameraFrame newest = Newest(kind);
        CameraFrame good = kind.make(20, 1);
        ASSERT_TRUE(newest.Take(good, view));
        CameraFrame corrupted = kind.make(30, 2);
        corrupted.corrupted = true;
        EXPECT_FALSE(newest.Take(corrupted, view));
        EXPECT_EQ(newest.Reason(), "marked corrupted by the camera");
        // Cut short: a Motion JPEG frame loses its end, a raw one its last rows.
        CameraFrame cut = kind.make(40, 3);
        cut.bytes.resize(cut.bytes.size() / 2);
        cut.planes[0].size = std::min(cut.planes[0].size, cut.bytes.size());
        EXPECT_FALSE(newest.Take(cut, view)) << "refused though the region never reaches its end";
        EXPECT_FALSE(newest.Reason().empty());
        EXPECT_EQ(newest.Sent()->sequence, 1u);
        EXPECT_EQ(newest.Shown()->sequence, 1u);
        EXPECT_EQ(newest.Shown()->Row(0)[0], WholeOf(kind.make(20, 1)).Row(0)[0]);
    }
}

// Damage below the rows shown shows only to the whole decode: the frame is
// broken after all, said once, and the whole frame is the last one before it.
TEST(CameraFrameLooks, DamageBelowTheRegionShowsWhenTheWholeFrameIsAskedFor) {
    const WantedPicture view{16, 4, false};
    for (const Kind& kind : {kKinds[0], kKinds[1]}) {
        SCOPED_TRACE(kind.name);
        NewestCameraFrame newest = Newest(kind);
        CameraFrame good = kind.make(30, 1);
        ASSERT_TRUE(newest.Take(good, {16, 4, true}));
        CameraFrame damaged = kind.make(50, 2);
        // A stray marker halfway through the frame's data, below its first rows.
        const std::size_t at = damaged.bytes.size() * 3 / 4;
        damaged.bytes[at] = 0xFF;
        damaged.bytes[at + 1] = 0xD3;
        ASSERT_TRUE(newest.Take(damaged, view)) << newest.Reason();
        EXPECT_EQ(newest.Shown()->Row(0)[0], 50) << "its first rows are whole";
        EXPECT_FALSE(newest.BrokenSinceTaken());
        newest.Make({16, 4, true});
        newest.Make({16, 4, true});
        EXPECT_EQ(newest.Counts().whole, 2u) << "tried once";
        EXPECT_TRUE(newest.BrokenSinceTaken());
        EXPECT_FALSE(newest.BrokenSinceTaken()) << "said once";
        ASSERT_NE(newest.Whole(), nullptr);
        EXPECT_EQ(newest.Whole()->sequence, 1u);
        EXPECT_EQ(newest.Whole()->bgr, WholeOf(kind.make(30, 1)).bgr);
    }
}

}  // namespace
