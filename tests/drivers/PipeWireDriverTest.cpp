// The PipeWire driver's parts that need no daemon: turning a buffer's raw
// picture into BGR, reading and writing the format parameters, the rule that
// keeps a V4L2 device from being listed twice, and a machine without a daemon.
// tests/pipewire/ has the tests against a real one.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "capture/drivers/pipewire/CameraRegistry.h"
#include "capture/drivers/pipewire/PipeWireCameras.h"
#include "capture/drivers/pipewire/PipeWireDriver.h"
#include "capture/drivers/pipewire/RawConversion.h"
#include "capture/drivers/pipewire/StreamFormat.h"
#include "support/LogCapture.h"

namespace {

using capture::pipewire::ConvertRawFrame;
using capture::pipewire::Plane;
using capture::pipewire::StreamFormat;
using Bytes = std::vector<std::uint8_t>;

struct PackedCase {
    std::uint32_t format;
    const char* name;
    Bytes pixels;  // two pixels: pure red, then pure blue
};
// clang-format off
const PackedCase kPacked[] = {
    {SPA_VIDEO_FORMAT_BGR,  "BGR",  {0, 0, 255,       255, 0, 0}},
    {SPA_VIDEO_FORMAT_RGB,  "RGB",  {255, 0, 0,       0, 0, 255}},
    {SPA_VIDEO_FORMAT_BGRx, "BGRx", {0, 0, 255, 9,    255, 0, 0, 9}},
    {SPA_VIDEO_FORMAT_BGRA, "BGRA", {0, 0, 255, 255,  255, 0, 0, 255}},
    {SPA_VIDEO_FORMAT_RGBx, "RGBx", {255, 0, 0, 9,    0, 0, 255, 9}},
    {SPA_VIDEO_FORMAT_RGBA, "RGBA", {255, 0, 0, 255,  0, 0, 255, 255}},
    {SPA_VIDEO_FORMAT_xRGB, "xRGB", {9, 255, 0, 0,    9, 0, 0, 255}},
    {SPA_VIDEO_FORMAT_ARGB, "ARGB", {255, 255, 0, 0,  255, 0, 0, 255}},
    {SPA_VIDEO_FORMAT_xBGR, "xBGR", {9, 0, 0, 255,    9, 255, 0, 0}},
    {SPA_VIDEO_FORMAT_ABGR, "ABGR", {255, 0, 0, 255,  255, 255, 0, 0}},
};
// clang-format on

// Every byte order of the RGB families lands as blue, green, red, with the
// padding byte and the row padding left out.
TEST(PipeWireRawConversion, RgbFamiliesComeOutInBgrOrder) {
    for (const PackedCase& c : kPacked) {
        SCOPED_TRACE(c.name);
        for (const int padding : {0, 3}) {
            // Two rows, each followed by padding bytes that must not show.
            Bytes rows = c.pixels;
            rows.insert(rows.end(), padding, 0x77);
            rows.insert(rows.end(), c.pixels.begin(), c.pixels.end());
            const int stride = static_cast<int>(c.pixels.size()) + padding;
            const Plane plane{rows.data(), rows.size(), stride};
            capture::Frame frame;
            Bytes scratch;
            ASSERT_TRUE(ConvertRawFrame(c.format, 2, 2, {&plane, 1}, frame, scratch));
            EXPECT_EQ(frame.bgr, (Bytes{0, 0, 255, 255, 0, 0, 0, 0, 255, 255, 0, 0})) << "padding " << padding;
        }
    }
}

// The bytes a width x height picture needs, plane by plane, tightly packed.
struct LayoutCase {
    std::uint32_t format;
    const char* name;
    int width, height;
    std::vector<std::size_t> planeBytes;
};
// clang-format off
const LayoutCase kLayouts[] = {
    {SPA_VIDEO_FORMAT_YUY2, "YUY2 odd width",  5, 3, {6 * 2 * 3}},
    {SPA_VIDEO_FORMAT_UYVY, "UYVY",            4, 2, {4 * 2 * 2}},
    {SPA_VIDEO_FORMAT_NV12, "NV12 odd sizes",  5, 3, {5 * 3, 6 * 2}},
    {SPA_VIDEO_FORMAT_NV21, "NV21",            4, 4, {4 * 4, 4 * 2}},
    {SPA_VIDEO_FORMAT_I420, "I420 odd sizes",  5, 3, {5 * 3, 3 * 2, 3 * 2}},
    {SPA_VIDEO_FORMAT_YV12, "YV12",            4, 2, {4 * 2, 2 * 1, 2 * 1}},
    {SPA_VIDEO_FORMAT_BGR,  "BGR",             3, 2, {3 * 3 * 2}},
    {SPA_VIDEO_FORMAT_RGBA, "RGBA",            3, 2, {3 * 4 * 2}},
};
// clang-format on

// A buffer one byte short of a whole picture is refused, whether its planes
// come one to a block or all in the first; nothing is read past it.
TEST(PipeWireRawConversion, TakesWholePicturesOnlyInEitherPlaneLayout) {
    for (const LayoutCase& c : kLayouts) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> separate;
        for (const std::size_t bytes : c.planeBytes) separate.emplace_back(bytes, 0x80);
        Bytes packed;
        for (const Bytes& plane : separate) packed.insert(packed.end(), plane.begin(), plane.end());

        const auto convert = [&](std::vector<Plane> planes) {
            capture::Frame frame;
            Bytes scratch;
            const bool ok = ConvertRawFrame(c.format, c.width, c.height, planes, frame, scratch);
            EXPECT_EQ(ok, !frame.Empty());
            if (ok) {
                EXPECT_EQ(frame.bgr.size(), static_cast<std::size_t>(c.width * c.height * 3));
            }
            return ok;
        };
        std::vector<Plane> planes;
        for (const Bytes& plane : separate) planes.push_back({plane.data(), plane.size(), 0});
        EXPECT_TRUE(convert(planes));
        planes.back().size -= 1;
        EXPECT_FALSE(convert(planes)) << "last plane short";

        if (c.planeBytes.size() > 1 && c.width % 2 == 0) {
            // Packed in one block: the chroma rows follow at the stride the luma rows imply.
            EXPECT_TRUE(convert({{packed.data(), packed.size(), c.width}}));
            EXPECT_FALSE(convert({{packed.data(), packed.size() - 1, c.width}})) << "packed block short";
        }
        EXPECT_FALSE(convert({})) << "no planes";
    }
}

TEST(PipeWireRawConversion, RefusesStridesShorterThanARowAndUnknownFormats) {
    Bytes pixels(4 * 3 * 2, 0);
    capture::Frame frame;
    Bytes scratch;
    const Plane narrow{pixels.data(), pixels.size(), 4 * 3 - 1};
    EXPECT_FALSE(ConvertRawFrame(SPA_VIDEO_FORMAT_BGR, 4, 2, {&narrow, 1}, frame, scratch));
    const Plane whole{pixels.data(), pixels.size(), 0};
    EXPECT_FALSE(ConvertRawFrame(SPA_VIDEO_FORMAT_GRAY16_LE, 4, 2, {&whole, 1}, frame, scratch));
    EXPECT_FALSE(ConvertRawFrame(SPA_VIDEO_FORMAT_BGR, 0, 2, {&whole, 1}, frame, scratch));
    EXPECT_TRUE(frame.Empty());
}

// Rows narrower than the width agreed: a packed picture is as wide as its
// rows' whole pixels when the buffer holds every row at that stride; otherwise
// the width stays, and the conversion refuses the buffer.
struct NarrowCase {
    const char* name;
    std::uint32_t format;
    int stride;
    std::size_t rows;  // the buffer's size, in rows of that stride
    int width;         // of a picture agreed as 640 x 480
};
// clang-format off
const NarrowCase kNarrow[] = {
    {"BGR as agreed",               SPA_VIDEO_FORMAT_BGR,  640 * 3, 480, 640},
    {"BGR with row padding",        SPA_VIDEO_FORMAT_BGR,  648 * 3, 480, 640},
    {"BGR stride not said",         SPA_VIDEO_FORMAT_BGR,  0,       480, 640},
    {"BGR 636 wide (libcamera)",    SPA_VIDEO_FORMAT_BGR,  636 * 3, 480, 636},
    {"BGR narrow, a row short",     SPA_VIDEO_FORMAT_BGR,  636 * 3, 479, 640},
    {"BGR narrow, partial pixel",   SPA_VIDEO_FORMAT_BGR,  636 * 3 + 2, 480, 636},
    {"BGR less than a pixel",       SPA_VIDEO_FORMAT_BGR,  2,       480, 640},
    {"BGRx 636 wide",               SPA_VIDEO_FORMAT_BGRx, 636 * 4, 480, 636},
    {"YUY2 636 wide, pixel pairs",  SPA_VIDEO_FORMAT_YUY2, 318 * 4, 480, 636},
    {"NV12 is not packed",          SPA_VIDEO_FORMAT_NV12, 600,     720, 640},
};
// clang-format on

TEST(PipeWireRawConversion, NarrowerRowsGiveThePicturesOwnWidth) {
    for (const NarrowCase& c : kNarrow) {
        SCOPED_TRACE(c.name);
        const std::size_t size = c.rows * static_cast<std::size_t>(c.stride == 0 ? 640 * 3 : c.stride);
        Bytes bytes(size, 0x40);
        const Plane plane{bytes.data(), bytes.size(), c.stride};
        const int width = capture::pipewire::BufferWidth(c.format, 640, 480, plane);
        EXPECT_EQ(width, c.width);
        // The width given is one the buffer holds whole, or one it is refused at.
        capture::Frame frame;
        Bytes scratch;
        if (ConvertRawFrame(c.format, width, 480, {&plane, 1}, frame, scratch)) {
            EXPECT_EQ(frame.width, width);
        } else {
            EXPECT_EQ(width, 640);
        }
    }
}

// What a camera's EnumFormat says: a list of raw formats (one this driver does
// not take among them), a list of sizes and a range of rates.
const spa_pod* CameraEnumFormat(spa_pod_builder& b) {
    const spa_rectangle small{640, 480}, large{1280, 720}, huge{20000, 10};
    const spa_fraction rate{30, 1}, slow{5, 1}, fast{60, 1};
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(4, SPA_VIDEO_FORMAT_YUY2, SPA_VIDEO_FORMAT_YUY2, SPA_VIDEO_FORMAT_GRAY16_LE, SPA_VIDEO_FORMAT_NV12),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_ENUM_Rectangle(4, &small, &small, &large, &huge), SPA_FORMAT_VIDEO_framerate,
        SPA_POD_CHOICE_RANGE_Fraction(&rate, &slow, &fast)));
}

TEST(PipeWireStreamFormat, ListsEveryFormatSizeAndRateTheDriverTakes) {
    std::uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    const std::vector<StreamFormat> listed = capture::pipewire::ListedFormats(CameraEnumFormat(b));
    std::vector<std::string> texts;
    for (const StreamFormat& f : listed)
        texts.push_back(capture::pipewire::FormatName(f) + " " + std::to_string(f.width) + "x" + std::to_string(f.height) + " " +
                        std::to_string(f.rateNumerator));
    // The grey format and the size beyond the frame limits are left out; a
    // range of rates gives its default and its ends.
    EXPECT_EQ(texts, (std::vector<std::string>{"YUY2 640x480 30", "YUY2 640x480 5", "YUY2 640x480 60", "YUY2 1280x720 30",
                                               "YUY2 1280x720 5", "YUY2 1280x720 60", "NV12 640x480 30", "NV12 640x480 5",
                                               "NV12 640x480 60", "NV12 1280x720 30", "NV12 1280x720 5", "NV12 1280x720 60"}));
    EXPECT_TRUE(capture::pipewire::ListedFormats(nullptr).empty());
}

// A chosen format is offered alone, exactly, and reads back as it was.
TEST(PipeWireStreamFormat, ChosenFormatIsOfferedAloneAndReadsBack) {
    for (const StreamFormat& chosen :
         {StreamFormat{false, SPA_VIDEO_FORMAT_NV12, 1280, 720, 30, 1}, StreamFormat{true, 0, 640, 480, 15, 1}}) {
        SCOPED_TRACE(capture::pipewire::FormatName(chosen));
        std::uint8_t buffer[2048];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
        const std::vector<const spa_pod*> offered = capture::pipewire::OfferedFormats(b, chosen);
        ASSERT_EQ(offered.size(), 1u);
        EXPECT_EQ(capture::pipewire::ParseFormat(offered[0]), chosen);
    }
    std::uint8_t buffer[4096];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    EXPECT_EQ(capture::pipewire::OfferedFormats(b, std::nullopt).size(), 2u);  // raw and Motion JPEG
    std::uint8_t tiny[64];
    spa_pod_builder full = SPA_POD_BUILDER_INIT(tiny, sizeof(tiny));
    EXPECT_TRUE(capture::pipewire::OfferedFormats(full, std::nullopt).empty());  // never half an offer
}

TEST(PipeWireStreamFormat, RefusesFormatsBeyondTheFrameLimits) {
    std::uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    const spa_rectangle size{8192, 8192};  // each side fits, the area does not
    const spa_fraction rate{30, 1};
    const auto* format = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_Format, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_YUY2), SPA_FORMAT_VIDEO_size,
        SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)));
    EXPECT_FALSE(capture::pipewire::ParseFormat(format));
}

// A node that drives one of the listed V4L2 devices is that device, named by
// any of its paths; every other camera is listed.
TEST(PipeWireCameras, NodesOfListedV4l2DevicesAreLeftOut) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string link = dir.filePath(QStringLiteral("video-link")).toStdString();
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), QString::fromStdString(link)));
    const std::vector<capture::pipewire::CameraNode> nodes = {
        {1, "v4l2_input.null", "11", "", "/dev/null"},
        {2, "v4l2_input.linked", "12", "", link},
        {3, "v4l2_input.other", "13", "", "/dev/zero"},
        {4, "libcamera_input.sensor", "14", "", ""},
    };
    std::vector<std::string> kept;
    for (const auto& node : capture::pipewire::CamerasBesides(nodes, {"/dev/null"})) kept.push_back(node.name);
    EXPECT_EQ(kept, (std::vector<std::string>{"v4l2_input.other", "libcamera_input.sensor"}));
    EXPECT_EQ(capture::pipewire::CamerasBesides(nodes, {}).size(), nodes.size());

    EXPECT_EQ(capture::pipewire::FindCamera(nodes, "13")->name, "v4l2_input.other");
    EXPECT_EQ(capture::pipewire::FindCamera(nodes, "libcamera_input.sensor")->id, 4u);
    EXPECT_FALSE(capture::pipewire::FindCamera(nodes, "v4l2_input"));
}

// No daemon: the table has no PipeWire camera, and a PipeWire entry does not
// connect, at once. An ordinary machine: nothing is said unless debugging.
TEST(PipeWireDriver, WithoutADaemonListsNothingAndDoesNotConnect) {
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const std::string previous = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    setenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit().constData(), 1);
    LogCapture log;
    EXPECT_TRUE(capture::pipewire::OtherCameraNames({"/dev/video-nowhere"}).empty());
    capture::PipeWireDriver driver("front");
    EXPECT_FALSE(driver.Open());
    EXPECT_FALSE(driver.Pump());
    EXPECT_EQ(driver.NewestFrame(), nullptr);
    EXPECT_TRUE(log.Matching("capture.pipewire", {}).isEmpty()) << log.Lines().join('\n').toStdString();
    if (previous.empty()) unsetenv("XDG_RUNTIME_DIR");
    else setenv("XDG_RUNTIME_DIR", previous.c_str(), 1);
}

// With debugging on, "no daemon" is said once a process, however often a
// camera is opened or the table read. In a process of its own (the test
// program started again for this test alone), which nothing said it in before.
TEST(PipeWireNoDaemonDeathTest, SaidOnceAProcessAtDebugLevel) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // A runtime folder that does not exist has no daemon's socket, and nothing is made in it.
            setenv("XDG_RUNTIME_DIR", "/nonexistent/orvane-no-runtime", 1);
            unsetenv("PIPEWIRE_RUNTIME_DIR");
            unsetenv("PIPEWIRE_REMOTE");
            const LoggingRules debugging(QStringLiteral("capture.pipewire.debug=true"));
            LogCapture log;
            for (int i = 0; i < 3; ++i) {
                capture::PipeWireDriver driver("front");
                (void)driver.Open();
            }
            // Two lists of V4L2 devices, so that the second is not a remembered answer.
            (void)capture::pipewire::OtherCameraNames({"/dev/video-a"});
            (void)capture::pipewire::OtherCameraNames({"/dev/video-b"});
            const qsizetype said = log.Matching("capture.pipewire", {"no PipeWire daemon answers"}).size();
            std::fprintf(stderr, "said %lld times:\n%s\n", static_cast<long long>(said), log.Lines().join('\n').toLocal8Bit().constData());
            std::_Exit(said == 1 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// A raw frame that does not hold a whole picture is refused with the reason:
// which plane, its size or stride, and what a whole picture needs.
struct ShortCase {
    const char* name;
    std::uint32_t format;
    int width, height;
    std::vector<std::pair<std::size_t, int>> planes;  // bytes, stride
    const char* reason;                               // empty: a whole picture
};
// clang-format off
const ShortCase kShort[] = {
    {"BGR whole",                         SPA_VIDEO_FORMAT_BGR,  4, 2, {{24, 12}},                ""},
    {"BGR a byte short",                  SPA_VIDEO_FORMAT_BGR,  4, 2, {{23, 12}},                "picture of 23 bytes, 24 needed for 2 rows at a stride of 12"},
    {"BGR stride shorter than a row",     SPA_VIDEO_FORMAT_BGR,  4, 2, {{24, 11}},                "picture rows of 12 bytes at a stride of 11"},
    {"NV12 odd width, rows not padded",   SPA_VIDEO_FORMAT_NV12, 5, 2, {{5 * 2 + 5, 5}},          "chroma plane rows of 6 bytes at a stride of 5, all planes in one block"},
    {"NV12 odd width, padded",            SPA_VIDEO_FORMAT_NV12, 5, 2, {{6 * 2 + 6, 6}},          ""},
    {"NV12 chroma plane short",           SPA_VIDEO_FORMAT_NV12, 4, 2, {{8, 4}, {3, 4}},          "chroma plane of 3 bytes, 4 needed for 1 row at a stride of 4"},
    {"I420 no room for the second chroma", SPA_VIDEO_FORMAT_I420, 4, 2, {{4 * 2 + 2, 4}},         "second chroma plane of 0 bytes, 2 needed for 1 row at a stride of 2, all planes in one block"},
    {"not a format taken",                SPA_VIDEO_FORMAT_GRAY16_LE, 4, 2, {{16, 8}},            "a raw format this program does not take"},
};
// clang-format on

TEST(PipeWireRawConversion, ShortfallSaysWhyAFrameIsRefused) {
    for (const ShortCase& c : kShort) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> blocks;
        std::vector<Plane> planes;
        for (const auto& [bytes, stride] : c.planes) blocks.emplace_back(bytes, 0x80);
        for (std::size_t i = 0; i < blocks.size(); ++i) planes.push_back({blocks[i].data(), blocks[i].size(), c.planes[i].second});
        capture::Frame frame;
        Bytes scratch;
        EXPECT_EQ(ConvertRawFrame(c.format, c.width, c.height, planes, frame, scratch), std::string(c.reason).empty());
        EXPECT_EQ(capture::pipewire::RawFrameShortfall(c.format, c.width, c.height, planes), c.reason);
    }
}

}  // namespace
