#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>
#include <QWidget>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "capture/CaptureWindow.h"
#include "capture/DriverTable.h"
#include "capture/Vfw.h"
#include "capture/drivers/v4l2/V4l2Driver.h"
#include "support/DriversSetting.h"
#include "support/FakeClock.h"
#include "support/FakeV4l2Device.h"
#include "support/InstalledTools.h"
#include "support/LogCapture.h"
#include "support/RecordedVideo.h"
#include "vcl/Forms.h"

namespace {

constexpr const char* kDevice = "/dev/video-fake";

// What a camera does, and what the driver and the capture window make of it:
// whether it connects, whether the camera is still there after the script (a
// snapshot is then taken, and not after it went), the grey of the picture the
// window shows (0: black, none ever came) and the driver's log lines.
struct Row {
    const char* name;
    FakeV4l2Device::Camera camera;
    // FakeV4l2Device's script; a tick with a word "Nms" comes N ms of the
    // window's clock after the one before (the others come at the same time).
    const char* script;
    bool connects;
    bool stillThere;
    int shows;
    std::vector<std::string> log;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name << ": " << row.script; }

const FakeV4l2Device::Camera kStreams{};
const FakeV4l2Device::Camera kReadsOnly{.streams = false, .reads = true};

// clang-format off
const Row kRows[] = {
    {"frames",                       kStreams, "f10 | f20 | f30",                        true, true, 30, {}},
    {"nothing ready, a signal",      kStreams, "f10 | EAGAIN | EINTR | f40",             true, true, 40, {}},
    {"EIO twice, then frames",       kStreams, "f10 | EIO | EIO | f50 | EIO | EIO | f60", true, true, 60, {}},
    {"EIO three times in a row",     kStreams, "f10 | EIO | EIO | EIO",                  true, false, 10,
        {"keeps failing to deliver frames: Input/output error"}},
    {"unplugged mid-stream",         kStreams, "f10 | f20 ENODEV",                       true, false, 10,
        {"cannot take a frame: No such device"}},
    {"buffer with the error flag",   kStreams, "f10 | broken99",                         true, true, 10, {}},
    {"short buffer",                 kStreams, "f10 | short99",                          true, true, 10, {}},
    {"buffer it never gave out",     kStreams, "f10 | index",                            true, false, 10,
        {"answered with a buffer it does not have"}},
    {"silence short of the limit",   kStreams, "f10 | 1999ms | f40",                     true, true, 40, {}},
    {"silence, restarted, frames",   kStreams, "f10 | 2000ms | f40",                     true, true, 40,
        {"no frame for 2000 ms; restarting the stream"}},
    {"silence after the restart",    kStreams, "f10 | 2000ms | 2000ms",                  true, false, 10,
        {"no frame for 2000 ms; restarting the stream", "still no frame since the restart; let go as if unplugged"}},
    {"a restart earns a whole limit", kStreams, "f10 | 2000ms | 1999ms | f40",           true, true, 40,
        {"no frame for 2000 ms; restarting the stream"}},
    {"a frame earns the restart back", kStreams, "f10 | 2000ms | f20 | 2000ms | f30",    true, true, 30,
        {"no frame for 2000 ms; restarting the stream", "no frame for 2000 ms; restarting the stream"}},
    {"reads: silence, restarted",    kReadsOnly, "f10 | 2000ms | f30",                   true, true, 30,
        {"no frame for 2000 ms; restarting the stream"}},
    {"buffers refused, read",        {.reads = true, .refusesBuffers = true}, "f10 | f20", true, true, 20, {}},
    {"reads: short, EIO twice",      kReadsOnly, "f10 | short99 | EIO | EIO | f30",      true, true, 30, {}},
    {"reads: unplugged",             kReadsOnly, "f10 | ENODEV",                         true, false, 10,
        {"cannot read a frame: No such device"}},
    {"Motion JPEG refused, converted", {.offersOnlyMotionJpeg = true, .refusesMotionJpeg = true}, "f10",
                                                                                         true, true, 10, {}},
    {"Motion JPEG, one cut short",   {.sendsMotionJpeg = true}, "f10 | f20 | short99",  true, true, 20, {}},
    {"busy",                         {.formatError = EBUSY}, "f10",                      false, false, 0,
        {"cannot capture BGR24 at 32 x 24: Device or resource busy"}},
    {"neither buffers nor reads",    {.refusesBuffers = true}, "f10",                    false, false, 0,
        {"cannot stream: the device gives no buffers and cannot be read"}},
};
// clang-format on

// The driver's own lines, without the category and the device.
std::vector<std::string> DriverLines(const LogCapture& log) {
    const QString prefix = QStringLiteral("capture.v4l2: %1: ").arg(QString::fromLatin1(kDevice));
    std::vector<std::string> lines;
    for (const QString& line : log.Lines())
        if (line.startsWith(prefix)) lines.push_back(line.mid(prefix.size()).toStdString());
    return lines;
}

// A capture window whose one driver is a V4L2 driver on a scripted camera.
class FakeCameraTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        form_ = std::make_unique<TForm>(nullptr);
        window_ = capture::CaptureWindow::Create("Capture", WS_CHILD | WS_VISIBLE, 0, 0, 64, 48, form_->Handle(), WindowClock());
        ASSERT_TRUE(IsWindow(window_));
        // The preview's own timer never fires here: each tick of the script is one call below.
        Send(WM_CAP_SET_PREVIEWRATE, 3'600'000);
    }
    void TearDown() override {
        form_.reset();
        capture::UseV4l2Devices({});
    }

    virtual const capture::Clock& WindowClock() const { return capture::FrameClock(); }

    // The camera the next connect finds; "Nms" words are the test's, not the camera's.
    static void Use(const FakeV4l2Device::Camera& camera, const std::string& script) {
        std::istringstream words(script);
        std::string cameras;
        for (std::string word; words >> word;)
            if (!SilenceMs(word)) cameras += word + ' ';
        capture::UseV4l2Devices([camera, cameras](const std::string&) { return std::make_unique<FakeV4l2Device>(camera, cameras); });
    }
    // N for a word "Nms", else nothing.
    static std::optional<int> SilenceMs(const std::string& word) {
        if (word.size() < 3 || !word.ends_with("ms") || !std::isdigit(static_cast<unsigned char>(word[0]))) return std::nullopt;
        return std::stoi(word);
    }

    LRESULT Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) { return SendMessageA(window_, message, wParam, lParam); }
    capture::CaptureWindow* Window() const { return static_cast<capture::CaptureWindow*>(win::FromHandle(window_)); }
    int ShownGrey() const { return qRed(Window()->Widget()->grab().toImage().pixel(1, 1)); }

    DriversSetting drivers_{(std::string("v4l2:") + kDevice).c_str()};
    QTemporaryDir dir_;
    std::unique_ptr<TForm> form_;
    HWND window_ = nullptr;
};

// The stall limit is a rule of the window's clock: here a fake one, which
// moves only as the script says, so each row holds to the millisecond.
class V4l2FailureTest : public FakeCameraTest, public testing::WithParamInterface<Row> {
protected:
    const capture::Clock& WindowClock() const override { return clock_; }
    FakeClock clock_;
};

TEST_P(V4l2FailureTest, DriverAndWindowAnswerAsTheCameraBehaves) {
    const Row& row = GetParam();
    Use(row.camera, row.script);
    const LogCapture log;
    EXPECT_EQ(Send(WM_CAP_DRIVER_CONNECT, 0) != 0, row.connects);
    std::istringstream words(std::string(row.script) + " |");
    for (std::string word; words >> word;) {
        if (const auto silence = SilenceMs(word)) clock_.Advance(std::chrono::milliseconds(*silence));
        if (word == "|") Send(WM_CAP_SET_PREVIEW, TRUE);  // one preview tick: one pump
    }
    auto* driver = dynamic_cast<capture::V4l2Driver*>(Window()->Driver());
    EXPECT_EQ(driver != nullptr && driver->IsOpen(), row.stillThere);
    EXPECT_EQ(ShownGrey(), row.shows);
    const std::string snapshot = dir_.filePath(QStringLiteral("frame.bmp")).toStdString();
    EXPECT_EQ(Send(WM_CAP_FILE_SAVEDIBA, 0, reinterpret_cast<LPARAM>(snapshot.c_str())) != 0, row.stillThere);
    // Each failure once, however often the window asks after it.
    Send(WM_CAP_SET_PREVIEW, TRUE);
    EXPECT_EQ(DriverLines(log), row.log);
}

std::string RowName(const testing::TestParamInfo<Row>& info) {
    std::string name;
    for (const char* c = info.param.name; *c != '\0'; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
    return name;
}

INSTANTIATE_TEST_SUITE_P(Scripts, V4l2FailureTest, testing::ValuesIn(kRows), RowName);

// The recording pumps the driver once a tick; the camera going away ends it
// at once, and the file keeps the frames from before.
TEST_F(FakeCameraTest, UnpluggedWhileRecordingEndsItWithTheFramesBefore) {
    Use(kStreams, "f10 | f20 | f30 | ENODEV");
    ASSERT_NE(Send(WM_CAP_DRIVER_CONNECT, 0), 0);
    CAPTUREPARMS parms;
    ASSERT_EQ(Send(WM_CAP_GET_SEQUENCE_SETUP, sizeof parms, reinterpret_cast<LPARAM>(&parms)), TRUE);
    parms.dwRequestMicroSecPerFrame = 50'000;
    parms.fLimitEnabled = TRUE;
    parms.wTimeLimit = 10;  // 200 slots, had the camera stayed
    ASSERT_EQ(Send(WM_CAP_SET_SEQUENCE_SETUP, sizeof parms, reinterpret_cast<LPARAM>(&parms)), TRUE);
    const std::string file = dir_.filePath(QStringLiteral("clip.avi")).toStdString();
    ASSERT_EQ(Send(WM_CAP_FILE_SET_CAPTURE_FILEA, 0, reinterpret_cast<LPARAM>(file.c_str())), TRUE);

    const LogCapture log;
    EXPECT_EQ(Send(WM_CAP_SEQUENCE), TRUE);
    EXPECT_EQ(DriverLines(log), std::vector<std::string>{"cannot take a frame: No such device"});
    const DWORD written = Window()->FramesCaptured();
    EXPECT_GE(written, 1u);
    EXPECT_LT(written, 20u) << "the recording should have ended with the camera";
    EXPECT_EQ(ReadAll(file).left(4), QByteArray("RIFF"));
    ASSERT_TRUE(VideoToolsInstalled());
    const auto fields = ProbeVideo(file);
    EXPECT_EQ(VideoField(fields, "width"), FakeV4l2Device::kWidth);
    EXPECT_EQ(VideoField(fields, "nb_read_frames"), static_cast<int>(written));
}

}  // namespace
