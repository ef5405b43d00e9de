#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/CaptureSettings.h"
#include "capture/CompressionDialog.h"
#include "capture/Frame.h"
#include "capture/drivers/v4l2/V4l2Driver.h"
#include "capture/recording/AviWriter.h"
#include "capture/recording/CameraJpeg.h"
#include "capture/recording/Recording.h"
#include "capture/stream/MjpegDecoder.h"
#include "support/FakeClock.h"
#include "support/FakeV4l2Device.h"
#include "support/InstalledTools.h"
#include "support/LogCapture.h"
#include "support/ModalAnswerer.h"
#include "support/RecordedVideo.h"

// Motion JPEG recorded as the camera sends it: its frames go into the file as
// they came, given the standard Huffman tables where they have none, and a
// broken one is left out.
namespace {

using namespace std::chrono_literals;
using capture::Frame;
using Codec = capture::CompressionSettings::Codec;
using Bytes = std::vector<std::uint8_t>;

constexpr int kWidth = FakeV4l2Device::kWidth;
constexpr int kHeight = FakeV4l2Device::kHeight;

QByteArray AsQt(const Bytes& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// The frame without its DHT segments, as many USB cameras send it.
Bytes WithoutTables(Bytes jpeg) {
    for (std::size_t at = 2; at + 4 <= jpeg.size() && jpeg[at + 1] != 0xDA;) {
        const std::size_t length = static_cast<std::size_t>(jpeg[at + 2]) << 8 | jpeg[at + 3];
        if (jpeg[at + 1] == 0xC4)
            jpeg.erase(jpeg.begin() + static_cast<std::ptrdiff_t>(at), jpeg.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
        else at += 2 + length;
    }
    return jpeg;
}

std::size_t ScanStart(const Bytes& jpeg) {
    for (std::size_t at = 2; at + 4 <= jpeg.size();) {
        const std::size_t length = static_cast<std::size_t>(jpeg[at + 2]) << 8 | jpeg[at + 3];
        if (jpeg[at + 1] == 0xDA) return at + 2 + length;
        at += 2 + length;
    }
    return jpeg.size();
}

Frame Decoded(const Bytes& jpeg) {
    capture::MjpegDecoder decoder;
    Frame frame;
    EXPECT_TRUE(decoder.Decode(jpeg.data(), jpeg.size(), kWidth, kHeight, frame)) << decoder.Reason();
    return frame;
}

struct InspectCase {
    const char* name;
    std::function<Bytes(const Bytes&)> make;
    bool whole;
    int width = kWidth;
};

class CameraJpegTest : public testing::TestWithParam<InspectCase> {};

// What a muxer stores must be one whole JPEG of the stream's size: a frame
// that is not is refused, with a reason; a whole one is stored as it came,
// without the zeros some cameras pad their buffers with.
TEST_P(CameraJpegTest, AFrameIsStoredAsItCameOrRefused) {
    const InspectCase& c = GetParam();
    const Bytes sent = FakeV4l2Device::MotionJpegFrame(60);
    const Bytes frame = c.make(sent);
    std::string reason;
    const std::optional<capture::CameraJpeg> jpeg = capture::InspectCameraJpeg(frame, c.width, kHeight, &reason);
    ASSERT_EQ(jpeg.has_value(), c.whole) << reason;
    if (!jpeg) {
        EXPECT_FALSE(reason.empty());
        return;
    }
    EXPECT_TRUE(jpeg->hasTables);
    Bytes stored(jpeg->StoredSize());
    capture::CopyStoredJpeg(frame, *jpeg, stored.data());
    EXPECT_EQ(stored, sent);
}

const InspectCase kInspectCases[] = {
    {"Whole", [](const Bytes& b) { return b; }, true},
    {"PaddedWithZeros",
     [](Bytes b) {
         b.resize(b.size() + 100, 0);
         return b;
     },
     true},
    {"CutShort", [](const Bytes& b) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(b.size() / 2)); }, false},
    {"CutInItsHeaders", [](const Bytes& b) { return Bytes(b.begin(), b.begin() + 30); }, false},
    {"NoStartOfImage", [](const Bytes& b) { return Bytes(b.begin() + 2, b.end()); }, false},
    {"StrayMarkerInThePicture",
     [](Bytes b) {
         const std::size_t at = (ScanStart(b) + b.size()) / 2;
         b[at] = 0xFF;
         b[at + 1] = 0xD3;
         return b;
     },
     false},
    {"EndOfImageHalfway",
     [](Bytes b) {
         const std::size_t at = (ScanStart(b) + b.size()) / 2;
         b[at] = 0xFF;
         b[at + 1] = 0xD9;
         return b;
     },
     false},
    {"DataAfterItsEnd",
     [](Bytes b) {
         b.insert(b.end(), {1, 2, 3});
         return b;
     },
     false},
    {"SegmentPastTheEnd",
     [](Bytes b) {
         b[4] = 0xFF;
         return b;
     },
     false},
    {"AnotherSize", [](const Bytes& b) { return b; }, false, kWidth / 2},
};

INSTANTIATE_TEST_SUITE_P(Frames, CameraJpegTest, testing::ValuesIn(kInspectCases),
                         [](const testing::TestParamInfo<InspectCase>& row) { return std::string(row.param.name); });

// Without tables, the standard ones go in before the scan, and the frame
// decodes to what the camera's frame with them does (it was coded with them).
TEST(CameraJpeg, AFrameWithoutHuffmanTablesGetsTheStandardOnesAndDecodes) {
    const Bytes sent = FakeV4l2Device::MotionJpegFrame(90);
    const Bytes bare = WithoutTables(sent);
    ASSERT_LT(bare.size(), sent.size()) << "the encoder wrote no tables to take out";
    std::string reason;
    const std::optional<capture::CameraJpeg> jpeg = capture::InspectCameraJpeg(bare, kWidth, kHeight, &reason);
    ASSERT_TRUE(jpeg) << reason;
    EXPECT_FALSE(jpeg->hasTables);
    Bytes stored(jpeg->StoredSize());
    capture::CopyStoredJpeg(bare, *jpeg, stored.data());
    EXPECT_EQ(Decoded(stored).bgr, Decoded(sent).bgr);
    // Tables aside, the camera's bytes.
    const std::size_t tables = capture::StandardHuffmanTables().size();
    Bytes withoutInserted(stored);
    withoutInserted.erase(withoutInserted.begin() + static_cast<std::ptrdiff_t>(jpeg->tablesAt),
                          withoutInserted.begin() + static_cast<std::ptrdiff_t>(jpeg->tablesAt + tables));
    EXPECT_EQ(withoutInserted, bare);
    const std::optional<capture::CameraJpeg> again = capture::InspectCameraJpeg(stored, kWidth, kHeight, &reason);
    ASSERT_TRUE(again) << reason;
    EXPECT_TRUE(again->hasTables);
}

class AsSentTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    std::string Path(const char* name) const { return QDir(dir_.path()).filePath(QString::fromUtf8(name)).toStdString(); }

    QTemporaryDir dir_;
};

// The writer stores each frame's bytes as the packet, and ffmpeg decodes
// every one: the frame given the standard tables as the camera's frame with
// its own tables.
TEST_F(AsSentTest, TheWriterStoresTheCamerasFramesAndFfmpegDecodesEachOne) {
    ASSERT_TRUE(VideoToolsInstalled());
    const int values[] = {30, 120, 200};
    const auto write = [&](const std::string& file, bool bareSecond) {
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        capture::AviWriter writer;
        ASSERT_TRUE(writer.Open(fd, kWidth, kHeight, capture::FrameRate{10, 1}, Codec::MotionJpegAsSent, 75)) << writer.Error();
        for (const int value : values) {
            Frame frame;
            frame.width = kWidth;
            frame.height = kHeight;
            const Bytes sent = FakeV4l2Device::MotionJpegFrame(value);
            frame.cameraBytes = std::make_shared<const Bytes>(bareSecond && value == values[1] ? WithoutTables(sent) : sent);
            EXPECT_TRUE(writer.WriteFrame(frame)) << writer.Error();
        }
        EXPECT_TRUE(writer.RepeatFrame());
        Frame pixelsOnly = Decoded(FakeV4l2Device::MotionJpegFrame(values[0]));
        EXPECT_FALSE(writer.WriteFrame(pixelsOnly)) << "a frame without the camera's bytes has nothing to store";
        EXPECT_TRUE(writer.Close()) << writer.Error();
        ::close(fd);
    };
    const std::string file = Path("sent.avi");
    const std::string reference = Path("reference.avi");
    write(file, true);
    write(reference, false);

    const std::vector<QByteArray> stored = StoredFrames(file);
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(stored[0], AsQt(FakeV4l2Device::MotionJpegFrame(values[0])));
    EXPECT_EQ(stored[2], AsQt(FakeV4l2Device::MotionJpegFrame(values[2])));
    EXPECT_EQ(stored[3], stored[2]);
    EXPECT_EQ(stored[1].size(), static_cast<qsizetype>(WithoutTables(FakeV4l2Device::MotionJpegFrame(values[1])).size() +
                                                       capture::StandardHuffmanTables().size()));
    EXPECT_EQ(StoredFrames(reference)[1], AsQt(FakeV4l2Device::MotionJpegFrame(values[1])));

    const auto probe = ProbeVideo(file);
    EXPECT_EQ(probe.count("codec_name") ? probe.at("codec_name") : "", "mjpeg");
    EXPECT_EQ(probe.count("codec_tag_string") ? probe.at("codec_tag_string") : "", "MJPG");
    EXPECT_EQ(VideoField(probe, "nb_read_frames"), 4);
    const std::vector<Frame> frames = DecodeVideo(file, kWidth, kHeight);
    const std::vector<Frame> expected = DecodeVideo(reference, kWidth, kHeight);
    ASSERT_EQ(frames.size(), 4u);
    ASSERT_EQ(expected.size(), 4u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].bgr, expected[i].bgr) << "frame " << i;
        // The top-left block is grey of the frame's value.
        EXPECT_NEAR(frames[i].Row(2)[6], values[std::min<std::size_t>(i, 2)], 3) << "frame " << i;
    }
}

// Through the V4L2 driver and a camera that sends Motion JPEG: the preview
// decodes only its region, the recording decodes nothing, and the file holds
// the camera's frames byte for byte. The damaged frame passes the preview's
// region and is left out by the recording; the one cut short the driver refuses.
TEST_F(AsSentTest, ARecordingThroughV4l2HoldsTheCamerasFramesAndLeavesOutBrokenOnes) {
    ASSERT_TRUE(VideoToolsInstalled());
    FakeClock clock;
    capture::V4l2Driver driver("/dev/video-fake",
                               std::make_unique<FakeV4l2Device>(FakeV4l2Device::Camera{.sendsMotionJpeg = true},
                                                                "f10 | f20 | damaged30 | short40 | f50 | f60 | f70"),
                               clock);
    ASSERT_TRUE(driver.Open());
    EXPECT_TRUE(driver.SendsMotionJpeg());
    ASSERT_TRUE(driver.Pump());
    ASSERT_NE(driver.NewestFrameRegion(16, 8), nullptr);  // the preview's look
    const std::uint64_t wholeBefore = driver.MotionJpegDecodes().whole;

    capture::RecordingSettings settings;
    settings.microSecondsPerFrame = 100'000;
    capture::Recording recording(driver, settings, capture::CompressionSettings{Codec::MotionJpegAsSent, 75}, clock);
    const LogCapture log;
    QObject context;
    QTimer::singleShot(0, &context, [&] {
        for (int tick = 0; tick < 6; ++tick) {
            clock.Advance(100ms);
            driver.NewestFrameRegion(16, 8);
        }
        capture::Recording::StopAll();
    });
    const std::string file = Path("clip.avi");
    const capture::Recording::Result result = recording.Record(file);
    ASSERT_TRUE(result.committed);
    EXPECT_EQ(driver.MotionJpegDecodes().whole, wholeBefore) << "a recording as sent decodes no frame whole";

    // Each slot holds one of the camera's whole frames, in the order they came, each of them at least once.
    const std::vector<QByteArray> stored = StoredFrames(file);
    ASSERT_EQ(static_cast<std::int64_t>(stored.size()), result.counts.written);
    std::vector<int> seen;
    for (const QByteArray& frame : stored) {
        int value = -1;
        for (const int v : {20, 30, 40, 50, 60, 70})
            if (frame == AsQt(FakeV4l2Device::MotionJpegFrame(v))) value = v;
        ASSERT_NE(value, -1) << "a frame the camera did not send whole";
        if (seen.empty() || seen.back() != value) seen.push_back(value);
    }
    EXPECT_EQ(seen, (std::vector<int>{20, 50, 60, 70}));
    EXPECT_GE(result.counts.repeated, 1) << "the slot of the broken frames repeats the frame before";
    EXPECT_EQ(log.Matching("capture.recording", {"left out 1 broken Motion JPEG frame", "stray marker"}).size(), 1)
        << log.Lines().join('\n').toStdString();

    const auto probe = ProbeVideo(file);
    EXPECT_EQ(VideoField(probe, "nb_read_frames"), static_cast<int>(stored.size()));
    EXPECT_EQ(DecodeVideo(file, kWidth, kHeight).size(), stored.size());
}

// Asked of a camera that sends no Motion JPEG, the recording compresses its frames here.
TEST_F(AsSentTest, ACameraWithoutMotionJpegIsRecordedCompressedHere) {
    ASSERT_TRUE(VideoToolsInstalled());
    FakeClock clock;
    capture::V4l2Driver driver("/dev/video-fake", std::make_unique<FakeV4l2Device>(FakeV4l2Device::Camera{}, "f10 | f20 | f30"), clock);
    ASSERT_TRUE(driver.Open());
    EXPECT_FALSE(driver.SendsMotionJpeg());
    EXPECT_FALSE(driver.KeepCameraFrames(4));
    capture::RecordingSettings settings;
    settings.microSecondsPerFrame = 100'000;
    capture::Recording recording(driver, settings, capture::CompressionSettings{Codec::MotionJpegAsSent, 75}, clock);
    QObject context;
    QTimer::singleShot(0, &context, [&] {
        clock.Advance(300ms);
        capture::Recording::StopAll();
    });
    const std::string file = Path("clip.avi");
    ASSERT_TRUE(recording.Record(file).committed);
    const auto probe = ProbeVideo(file);
    EXPECT_EQ(probe.count("codec_name") ? probe.at("codec_name") : "", "mjpeg");
    EXPECT_GE(VideoField(probe, "nb_read_frames"), 3);
}

// The dialog offers the camera's own Motion JPEG only where it sends that;
// elsewhere that choice shows as Motion JPEG, and stays unless changed.
TEST(CompressionDialog, OffersMotionJpegAsSentOnlyWhereTheCameraSendsIt) {
    for (const bool sends : {false, true}) {
        SCOPED_TRACE(sends ? "sends Motion JPEG" : "sends none");
        capture::CompressionSettings settings{Codec::MotionJpegAsSent, 75};
        QStringList items;
        QString shown;
        ModalAnswerer answerer([&](QWidget* dialog) {
            auto* codec = dialog->findChild<QComboBox*>(QStringLiteral("codec"));
            for (int i = 0; i < codec->count(); ++i) items << codec->itemText(i);
            shown = codec->currentText();
            dialog->findChild<QPushButton*>(QStringLiteral("cancel"))->click();
        });
        capture::ShowCompressionDialog(nullptr, settings, sends);
        EXPECT_EQ(items.size(), sends ? 3 : 2);
        EXPECT_EQ(shown, sends ? QStringLiteral("Motion JPEG (as the camera sends it)") : QStringLiteral("Motion JPEG"));
        EXPECT_EQ(settings.codec, Codec::MotionJpegAsSent) << "cancelled: nothing changes";
        EXPECT_EQ(capture::CompressionSettings{}.codec, Codec::Uncompressed) << "the default stays";
    }
}

}  // namespace
