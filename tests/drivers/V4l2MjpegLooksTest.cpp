#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "capture/CaptureWindow.h"
#include "capture/DriverTable.h"
#include "capture/Vfw.h"
#include "capture/drivers/v4l2/V4l2Driver.h"
#include "capture/stream/MjpegDecoder.h"
#include "support/DriversSetting.h"
#include "support/FakeClock.h"
#include "support/FakeV4l2Device.h"
#include "support/LogCapture.h"
#include "vcl/Forms.h"

// A Motion JPEG camera's frames are decoded only as far as someone looks:
// the preview's region at the pump, the whole frame once, on demand.
namespace {

using capture::Frame;
using capture::V4l2Driver;

constexpr const char* kDevice = "/dev/video-fake";
constexpr int kWidth = FakeV4l2Device::kWidth;
constexpr int kHeight = FakeV4l2Device::kHeight;
const FakeV4l2Device::Camera kMotionJpeg{.sendsMotionJpeg = true};
const FakeV4l2Device::Camera kMotionJpegReadsOnly{.streams = false, .reads = true, .sendsMotionJpeg = true};

Frame WholeDecode(int value) {
    const std::vector<std::uint8_t> jpeg = FakeV4l2Device::MotionJpegFrame(value);
    capture::MjpegDecoder decoder;
    Frame frame;
    EXPECT_TRUE(decoder.Decode(jpeg.data(), jpeg.size(), kWidth, kHeight, frame)) << decoder.Reason();
    return frame;
}

// The region's pixels are the whole decode's top-left ones.
void ExpectTopLeftOf(const Frame& region, const Frame& whole) {
    ASSERT_LE(region.width, whole.width);
    ASSERT_LE(region.height, whole.height);
    for (int y = 0; y < region.height; ++y)
        ASSERT_TRUE(std::equal(region.Row(y), region.Row(y) + region.Stride(), whole.Row(y))) << "row " << y;
}

class MjpegLooksTest : public testing::Test {
protected:
    void Start(const FakeV4l2Device::Camera& camera, const std::string& script) {
        driver_ = std::make_unique<V4l2Driver>(kDevice, std::make_unique<FakeV4l2Device>(camera, script), clock_);
        ASSERT_TRUE(driver_->Open());
        ASSERT_TRUE(driver_->DecodesMotionJpeg());
    }
    // One tick of the script, as the preview takes it: a pump, then a look at the view's region.
    const Frame* PreviewTick(int width, int height) {
        EXPECT_TRUE(driver_->Pump());
        return driver_->NewestFrameRegion(width, height);
    }
    std::uint64_t Whole() const { return driver_->MotionJpegDecodes().whole; }
    std::uint64_t TopLeft() const { return driver_->MotionJpegDecodes().topLeft; }

    FakeClock clock_;
    std::unique_ptr<V4l2Driver> driver_;
};

TEST_F(MjpegLooksTest, ThePreviewDecodesOnlyItsRegionAndTheWholeFrameOnceWhenAskedFor) {
    for (const auto& camera : {kMotionJpeg, kMotionJpegReadsOnly}) {
        SCOPED_TRACE(camera.streams ? "streams" : "reads");
        Start(camera, "f10 | f20 | f30 | f40");
        // The first frame a view looks at is decoded whole: its size was not known.
        const Frame* first = PreviewTick(20, 12);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->width, kWidth);
        EXPECT_EQ(Whole(), 1u);
        const std::uint64_t firstSequence = first->sequence;

        for (const int value : {20, 30}) {
            const Frame* shown = PreviewTick(20, 12);
            ASSERT_NE(shown, nullptr);
            EXPECT_EQ(shown->width, 20);
            EXPECT_EQ(shown->height, 12);
            EXPECT_GT(shown->sequence, firstSequence);
            ExpectTopLeftOf(*shown, WholeDecode(value));
        }
        EXPECT_EQ(Whole(), 1u) << "nothing asked for a whole frame";
        EXPECT_EQ(TopLeft(), 2u);

        ASSERT_TRUE(driver_->Pump());
        const Frame* region = driver_->NewestFrameRegion(20, 12);
        // However many look, and in whatever order: one whole decode, the same pixels.
        for (int look = 0; look < 3; ++look) {
            const Frame* whole = driver_->NewestFrame();
            ASSERT_NE(whole, nullptr);
            EXPECT_EQ(whole->sequence, region->sequence);
            EXPECT_EQ(whole->bgr, WholeDecode(40).bgr);
            const std::vector<const Frame*> after = driver_->FramesAfter(region->sequence - 1);
            ASSERT_EQ(after.size(), 1u);
            EXPECT_EQ(after[0], whole);
            EXPECT_EQ(driver_->NewestFrameRegion(20, 12), whole) << "the whole frame at hand serves the region";
        }
        EXPECT_EQ(Whole(), 2u);
        EXPECT_EQ(TopLeft(), 3u);
    }
}

TEST_F(MjpegLooksTest, AViewOfAnotherSizeGetsItsRegionDecodedOnceAndTheNextPumpDecodesThat) {
    Start(kMotionJpeg, "f10 | f20 | f30");
    PreviewTick(20, 12);
    PreviewTick(20, 12);
    for (int look = 0; look < 2; ++look) {
        const Frame* larger = driver_->NewestFrameRegion(24, 20);
        ASSERT_NE(larger, nullptr);
        EXPECT_EQ(larger->width, 24);
        EXPECT_EQ(larger->height, 20);
        ExpectTopLeftOf(*larger, WholeDecode(20));
    }
    EXPECT_EQ(TopLeft(), 2u);
    const Frame* next = PreviewTick(24, 20);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->height, 20);
    EXPECT_EQ(TopLeft(), 3u);
    // A view as large as the frame or larger shows it whole.
    EXPECT_EQ(driver_->NewestFrameRegion(kWidth, 500)->width, kWidth);
    EXPECT_EQ(Whole(), 2u);
}

TEST_F(MjpegLooksTest, WhileFramesAreKeptEachIsDecodedWholeOnceAndServesThePreview) {
    Start(kMotionJpeg, "f10 | f20 f30 | f40");
    PreviewTick(20, 12);
    driver_->KeepFrames(4);
    PreviewTick(20, 12);
    const Frame* shown = PreviewTick(20, 12);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->width, kWidth);
    const std::vector<const Frame*> kept = driver_->FramesAfter(0);
    ASSERT_EQ(kept.size(), 3u);
    const int values[] = {20, 30, 40};
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i]->bgr, WholeDecode(values[i]).bgr) << i;
    driver_->NewestFrame();
    EXPECT_EQ(Whole(), 4u);
    EXPECT_EQ(TopLeft(), 0u);
}

// A frame cut short is refused at the pump though the region never reaches
// its end; damage below the region shows only to the whole decode, which
// counts it then and gives the frame before.
TEST_F(MjpegLooksTest, BrokenFramesAreSkippedAndCountedWhereverTheDamageIs) {
    const LogCapture log;
    Start(kMotionJpeg, "f10 | f20 | short99 | f30 | damaged50");
    PreviewTick(16, 4);
    PreviewTick(16, 4);
    const std::uint64_t before = driver_->NewestFrameRegion(16, 4)->sequence;
    const Frame* afterCut = PreviewTick(16, 4);
    EXPECT_EQ(afterCut->sequence, before) << "the frame cut short was taken";
    EXPECT_EQ(afterCut->Row(0)[0], 20);

    PreviewTick(16, 4);
    ASSERT_NE(driver_->NewestFrame(), nullptr);
    EXPECT_EQ(driver_->NewestFrame()->bgr, WholeDecode(30).bgr);
    const Frame* damaged = PreviewTick(16, 4);
    ASSERT_NE(damaged, nullptr);
    EXPECT_EQ(damaged->Row(0)[0], 50) << "its first rows are whole";
    const Frame* whole = driver_->NewestFrame();
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->bgr, WholeDecode(30).bgr);
    EXPECT_LT(whole->sequence, damaged->sequence);

    driver_->Close();
    const QStringList lines = log.Matching("capture.v4l2", {"skipped 2 broken Motion JPEG frames"});
    EXPECT_EQ(lines.size(), 1) << log.Lines().join('\n').toStdString();
}

// Frames padded after their end-of-image marker with junk, as many USB cameras
// send them, are whole frames to the region's decode as to the whole decode:
// shown, not refused until the stream is restarted and the camera let go.
TEST_F(MjpegLooksTest, FramesPaddedAfterTheirEndAreShownWholeAndTheCameraKept) {
    const LogCapture log;
    Start(kMotionJpeg, "padded10 | padded20 | padded30 | padded40 | padded50 | padded60 | padded70");
    for (const int value : {10, 20, 30, 40, 50, 60, 70}) {
        SCOPED_TRACE(value);
        clock_.Advance(std::chrono::seconds(1));  // without a frame taken, the stall limit passes in three
        const Frame* region = PreviewTick(16, 4);
        ASSERT_NE(region, nullptr);
        EXPECT_EQ(region->Row(0)[0], value);
    }
    // The first frame is decoded whole (no region was asked for yet), each later one by its region.
    EXPECT_GE(TopLeft(), 6u);
    ASSERT_NE(driver_->NewestFrame(), nullptr);
    EXPECT_EQ(driver_->NewestFrame()->bgr, WholeDecode(70).bgr);
    EXPECT_TRUE(log.Lines().isEmpty()) << log.Lines().join('\n').toStdString();
}

// The capture window's preview asks for what its view shows, and a snapshot
// writes the whole frame as a whole decode gives it.
TEST(MjpegPreviewWindowTest, ThePreviewShowsTheRegionAndTheSnapshotTheWholeFrame) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const DriversSetting drivers((std::string("v4l2:") + kDevice).c_str());
    capture::UseV4l2Devices([](const std::string&) { return std::make_unique<FakeV4l2Device>(kMotionJpeg, "f10 | f20 | f30"); });
    {
        TForm form(nullptr);
        const HWND window = capCreateCaptureWindowA("Capture", WS_CHILD | WS_VISIBLE, 0, 0, 20, 12, form.Handle(), 0);
        ASSERT_TRUE(IsWindow(window));
        SendMessageA(window, WM_CAP_SET_PREVIEWRATE, 3'600'000, 0);
        ASSERT_NE(SendMessageA(window, WM_CAP_DRIVER_CONNECT, 0, 0), 0);
        for (int tick = 0; tick < 3; ++tick) SendMessageA(window, WM_CAP_SET_PREVIEW, TRUE, 0);
        auto* driver = dynamic_cast<V4l2Driver*>(static_cast<capture::CaptureWindow*>(win::FromHandle(window))->Driver());
        ASSERT_NE(driver, nullptr);
        EXPECT_EQ(driver->MotionJpegDecodes().whole, 1u);
        EXPECT_EQ(driver->MotionJpegDecodes().topLeft, 2u);

        const std::string snapshot = dir.filePath(QStringLiteral("frame.bmp")).toStdString();
        for (int snap = 0; snap < 2; ++snap)
            ASSERT_NE(SendMessageA(window, WM_CAP_FILE_SAVEDIBA, 0, reinterpret_cast<LPARAM>(snapshot.c_str())), 0);
        EXPECT_EQ(driver->MotionJpegDecodes().whole, 2u);

        // A 24-bit bitmap: bottom-up rows, each padded to four bytes.
        QFile file(QString::fromStdString(snapshot));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const Frame whole = WholeDecode(30);
        const int padded = (whole.Stride() + 3) / 4 * 4;
        ASSERT_EQ(bytes.size(), 54 + padded * kHeight);
        for (int y = 0; y < kHeight; ++y)
            ASSERT_EQ(0, std::memcmp(bytes.constData() + 54 + (kHeight - 1 - y) * padded, whole.Row(y), whole.Stride())) << "row " << y;
    }
    capture::UseV4l2Devices({});
}

}  // namespace
