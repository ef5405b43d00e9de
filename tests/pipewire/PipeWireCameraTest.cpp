// The PipeWire driver against a real daemon, as a user's session has one: the
// harness (tests/pipewire/run_pipewire_tests.sh) starts a private session bus,
// pipewire and wireplumber, and these tests start the virtual camera of
// tests/pipewire/virtual_camera.c as they need it. Without the harness they skip.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "EzCapCamera.h"
#include "capture/CaptureWindow.h"
#include "capture/DriverTable.h"
#include "capture/Vfw.h"
#include "capture/drivers/pipewire/CameraRegistry.h"
#include "capture/drivers/pipewire/PipeWireDriver.h"
#include "capture/drivers/pipewire/PipeWireSourceDialog.h"
#include "capture/drivers/v4l2/V4l2Driver.h"
#include "support/CameraOnForm.h"
#include "support/DriversSetting.h"
#include "support/InstalledTools.h"
#include "support/LogCapture.h"
#include "support/ModalAnswerer.h"
#include "support/RecordedVideo.h"
#include "support/ScratchDirectory.h"
#include "support/Wait.h"
#include "vcl/Forms.h"
#include "win/Window.h"

#include <spa/param/video/raw.h>

namespace {

using capture::PipeWireDriver;

// The newest frame after one pump, or after waiting for a first one; null when
// the camera is gone or none came. Whole, as a snapshot asks for it where a
// view shows only a part.
const capture::Frame* Pumped(PipeWireDriver& driver) {
    driver.AskWhole();
    return driver.Pump() ? driver.NewestFrame() : nullptr;
}
const capture::Frame* Waited(PipeWireDriver& driver, int timeoutMs) {
    driver.AskWhole();
    return driver.WaitFrame(timeoutMs) ? driver.NewestFrame() : nullptr;
}
using capture::pipewire::StreamFormat;

const char* const kCameraVariable = "ORVANE_VIRTUAL_CAMERA";
const char* const kDaemonVariable = "ORVANE_PIPEWIRE_DAEMON_PIDS";

std::vector<capture::pipewire::CameraNode> Cameras() { return capture::pipewire::ListCameras(1000); }

bool Listed(const std::string& name) {
    for (const auto& camera : Cameras())
        if (camera.name == name) return true;
    return false;
}

// One virtual camera process, gone with the object.
class VirtualCamera {
public:
    VirtualCamera(std::string name, QStringList arguments) : m_name(std::move(name)), m_arguments(std::move(arguments)) {}
    ~VirtualCamera() { (void)Stop(); }

    [[nodiscard]] bool Start() {
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process->start(QString::fromLocal8Bit(std::getenv(kCameraVariable)), QStringList{QString::fromStdString(m_name)} + m_arguments);
        return m_process->waitForStarted() && WaitFor([this] { return Listed(m_name); });
    }
    [[nodiscard]] bool Stop() {
        if (!m_process) return true;
        m_process->terminate();
        m_process->waitForFinished();
        m_process.reset();
        return WaitFor([this] { return !Listed(m_name); });
    }
    void Signal(int number) const { ::kill(static_cast<pid_t>(m_process->processId()), number); }
    const std::string& Name() const { return m_name; }

private:
    std::string m_name;
    QStringList m_arguments;
    std::unique_ptr<QProcess> m_process;
};

class PipeWireTest : public testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv(kCameraVariable)) GTEST_SKIP() << "no PipeWire graph: these tests run under tests/pipewire/run_pipewire_tests.sh";
    }

    // The newest frame once it differs from before (when given), or null.
    static const capture::Frame* NextPicture(PipeWireDriver& driver, const std::vector<std::uint8_t>* before = nullptr) {
        const capture::Frame* frame = nullptr;
        const bool came = WaitFor([&] {
            frame = Waited(driver, 100);
            return frame && (!before || frame->bgr != *before);
        });
        return came ? frame : nullptr;
    }
};

struct Rgb {
    int r, g, b;
};
// The virtual camera's colour bars along the bottom quarter, left to right.
constexpr Rgb kBars[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {255, 0, 255}, {0, 255, 255}};

// Its picture: bars at the bottom, a grey ramp from black on the left to white
// on the right above them (away from the moving square).
void ExpectCameraPicture(const capture::Frame& frame, int tolerance) {
    const auto expect = [&](int x, int y, Rgb want, const char* what) {
        const std::uint8_t* p = frame.Row(y) + x * 3;
        EXPECT_NEAR(p[2], want.r, tolerance) << what << " at " << x << "," << y;
        EXPECT_NEAR(p[1], want.g, tolerance) << what << " at " << x << "," << y;
        EXPECT_NEAR(p[0], want.b, tolerance) << what << " at " << x << "," << y;
    };
    const int barsY = frame.height * 7 / 8;
    for (int i = 0; i < 6; ++i) expect((2 * i + 1) * frame.width / 12, barsY, kBars[i], "bar");
    const int rampY = frame.height / 8;
    for (const int x : {2, frame.width / 2, frame.width - 3}) {
        const int grey = x * 255 / (frame.width - 1);
        expect(x, rampY, {grey, grey, grey}, "ramp");
    }
}

// A camera by its name, its serial or as the session's default: a moving
// picture of the camera's size, each frame stamped with when the camera made it.
TEST_F(PipeWireTest, ConnectsByNameSerialOrDefaultAndDeliversAMovingPictureWithItsTimes) {
    VirtualCamera camera("orvane-test-any", {"--sizes", "640x480"});
    ASSERT_TRUE(camera.Start());
    std::string serial;
    for (const auto& node : Cameras())
        if (node.name == camera.Name()) serial = node.serial;
    ASSERT_FALSE(serial.empty());

    for (const std::string& entry : {camera.Name(), serial, std::string()}) {
        SCOPED_TRACE("pipewire:" + entry);
        PipeWireDriver driver(entry);
        ASSERT_TRUE(driver.Open());
        const capture::Frame* first = NextPicture(driver);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->width, 640);
        EXPECT_EQ(first->height, 480);
        const std::vector<std::uint8_t> firstPixels = first->bgr;
        const std::uint64_t firstSequence = first->sequence;
        const std::int64_t firstTime = first->timeNs;
        const capture::Frame* later = NextPicture(driver, &firstPixels);
        ASSERT_NE(later, nullptr) << "the picture did not move";
        EXPECT_GT(later->sequence, firstSequence);
        EXPECT_GT(later->timeNs, firstTime);
        EXPECT_LE(later->timeNs, capture::FrameClock().NowNs());
        driver.Close();
    }
}

// A name no camera has does not connect, and says why.
TEST_F(PipeWireTest, UnknownCameraDoesNotConnectAndSaysSo) {
    LogCapture log;
    PipeWireDriver driver("no-such-camera");
    EXPECT_FALSE(driver.Open());
    EXPECT_EQ(log.Matching("capture.pipewire", {"pipewire:no-such-camera", "no camera"}).size(), 1) << log.Lines().join('\n').toStdString();
}

struct RawCase {
    const char* format;
    int pad;  // bytes beyond each row
    std::uint32_t spaFormat;
    bool motionJpeg;
    int tolerance;
};
// clang-format off
const RawCase kRawCases[] = {
    {"yuy2", 0, SPA_VIDEO_FORMAT_YUY2, false, 24}, {"yuy2", 6, SPA_VIDEO_FORMAT_YUY2, false, 24},
    {"nv12", 0, SPA_VIDEO_FORMAT_NV12, false, 24}, {"nv12", 8, SPA_VIDEO_FORMAT_NV12, false, 24},
    {"i420", 0, SPA_VIDEO_FORMAT_I420, false, 24}, {"i420", 8, SPA_VIDEO_FORMAT_I420, false, 24},
    {"bgr",  0, SPA_VIDEO_FORMAT_BGR,  false, 0},  {"bgr",  5, SPA_VIDEO_FORMAT_BGR,  false, 0},
    {"rgb",  0, SPA_VIDEO_FORMAT_RGB,  false, 0},  {"bgrx", 4, SPA_VIDEO_FORMAT_BGRx, false, 0},
    {"rgbx", 0, SPA_VIDEO_FORMAT_RGBx, false, 0},  {"mjpg", 0, 0,                     true,  24},
};
// clang-format on

class PipeWireFormatTest : public PipeWireTest, public testing::WithParamInterface<RawCase> {};

// Every format the camera may send comes out as its own picture in BGR.
TEST_P(PipeWireFormatTest, ArrivesAsTheCamerasPicture) {
    const RawCase& c = GetParam();
    VirtualCamera camera(std::string("orvane-test-") + c.format,
                         {"--formats", c.format, "--sizes", "320x240", "--pad", QString::number(c.pad)});
    ASSERT_TRUE(camera.Start());
    PipeWireDriver driver(camera.Name());
    ASSERT_TRUE(driver.Open());
    const capture::Frame* frame = NextPicture(driver);
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(driver.Format());
    EXPECT_EQ(driver.Format()->motionJpeg, c.motionJpeg);
    if (!c.motionJpeg) {
        EXPECT_EQ(driver.Format()->rawFormat, c.spaFormat);
    }
    ASSERT_EQ(frame->width, 320);
    ASSERT_EQ(frame->height, 240);
    ExpectCameraPicture(*frame, c.tolerance);
}

// A view's region is all the pump decodes or converts, until a snapshot asks
// for the whole frame, which it makes once.
TEST_P(PipeWireFormatTest, ThePumpMakesTheViewsRegionAndTheWholeFrameOnlyWhenAsked) {
    const RawCase& c = GetParam();
    VirtualCamera camera(std::string("orvane-test-region-") + c.format,
                         {"--formats", c.format, "--sizes", "320x240", "--pad", QString::number(c.pad)});
    ASSERT_TRUE(camera.Start());
    PipeWireDriver driver(camera.Name());
    ASSERT_TRUE(driver.Open());
    driver.ShowRegion(100, 40);  // the grey ramp's rows, above the moving square
    const capture::Frame* region = nullptr;
    ASSERT_TRUE(WaitFor([&] { return driver.WaitFrame(100) && (region = driver.NewestFrameRegion()) != nullptr; }));
    EXPECT_EQ(region->width, 100);
    EXPECT_EQ(region->height, 40);
    EXPECT_EQ(driver.Decodes().whole, 0u);
    EXPECT_EQ(driver.NewestFrame(), nullptr) << "nothing asked for the whole frame";
    const std::vector<std::uint8_t> shown = region->bgr;

    driver.AskWhole();
    ASSERT_TRUE(driver.Pump());
    const capture::Frame* whole = driver.NewestFrame();
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->width, 320);
    EXPECT_EQ(whole->sequence, driver.NewestFrameRegion()->sequence);
    EXPECT_EQ(driver.NewestFrameRegion(), whole) << "the whole frame at hand serves the view";
    ExpectCameraPicture(*whole, c.tolerance);
    for (int y = 0; y < 40; ++y) ASSERT_TRUE(std::equal(whole->Row(y), whole->Row(y) + 300, shown.begin() + y * 300)) << "row " << y;
    ASSERT_TRUE(driver.Pump());
    EXPECT_EQ(driver.Decodes().whole, 1u);
}

std::string FormatCaseName(const testing::TestParamInfo<RawCase>& param) {
    return std::string(param.param.format) + (param.param.pad ? "_padded" : "");
}
INSTANTIATE_TEST_SUITE_P(Formats, PipeWireFormatTest, testing::ValuesIn(kRawCases), FormatCaseName);

// Unset, the table is the V4L2 devices (none here) and then the session's
// cameras; one that arrives while the program runs is there at the next look.
TEST_F(PipeWireTest, UnsetTableListsTheCamerasAndOneThatArrivesLater) {
    DriversSetting unset(nullptr);
    VirtualCamera first("orvane-test-first", {});
    ASSERT_TRUE(first.Start());
    const auto slotOf = [](const std::string& name) {
        const std::vector<capture::DriverEntry> table = capture::CurrentDriverTable();
        for (std::size_t i = 0; i < table.size(); ++i)
            if (table[i].kind && std::string(table[i].kind->prefix) == "pipewire:" && table[i].path == name) return static_cast<int>(i);
        return -1;
    };
    ASSERT_TRUE(WaitFor([&] { return slotOf(first.Name()) >= 0; }));
    EXPECT_NE(dynamic_cast<PipeWireDriver*>(capture::MakeDriver(slotOf(first.Name())).get()), nullptr);

    VirtualCamera second("orvane-test-second", {});
    ASSERT_TRUE(second.Start());
    ASSERT_TRUE(WaitFor([&] { return slotOf(second.Name()) >= 0; }));
    EXPECT_LT(slotOf(first.Name()), slotOf(second.Name()));
}

// The dialog lists what the node offers; the choice is what then streams.
TEST_F(PipeWireTest, FormatDialogListsTheNodesFormatsSizesAndRatesAndTheChoiceIsHonoured) {
    VirtualCamera camera("orvane-test-formats", {"--formats", "yuy2,mjpg", "--sizes", "640x480,1280x720", "--fps", "25"});
    ASSERT_TRUE(camera.Start());
    PipeWireDriver driver(camera.Name());
    ASSERT_TRUE(driver.Open());
    ASSERT_NE(NextPicture(driver), nullptr);
    ASSERT_EQ(driver.Format()->width, 640);

    QStringList kinds, sizes, rates;
    ModalAnswerer answerer([&](QWidget* dialog) {
        auto* kind = dialog->findChild<QComboBox*>(QStringLiteral("pixelFormat"));
        auto* size = dialog->findChild<QComboBox*>(QStringLiteral("frameSize"));
        auto* rate = dialog->findChild<QComboBox*>(QStringLiteral("frameRate"));
        if (!kind || !size || !rate) return;
        for (int i = 0; i < kind->count(); ++i) kinds << kind->itemText(i);
        for (int i = 0; i < size->count(); ++i) sizes << size->itemText(i);
        for (int i = 0; i < rate->count(); ++i) rates << rate->itemText(i);
        kind->setCurrentIndex(kind->findText(QStringLiteral("Motion JPEG")));
        size->setCurrentIndex(size->findText(QStringLiteral("1280 x 720")));
        dialog->findChild<QPushButton*>(QStringLiteral("ok"))->click();
    });
    EXPECT_TRUE(driver.ShowFormatDialog(nullptr));
    EXPECT_EQ(kinds, (QStringList{"YUY2", "Motion JPEG"}));
    EXPECT_EQ(sizes, (QStringList{"640 x 480", "1280 x 720"}));
    EXPECT_EQ(rates, QStringList{"25 frames a second"});
    ASSERT_TRUE(driver.Format());
    EXPECT_TRUE(driver.Format()->motionJpeg);
    EXPECT_EQ(driver.Format()->width, 1280);
    const capture::Frame* frame = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (frame = Waited(driver, 100)) && frame->width == 1280; }));
    EXPECT_EQ(frame->height, 720);
}

TEST_F(PipeWireTest, SourceDialogSaysPlainlyWhenTheCameraHasNoControls) {
    VirtualCamera camera("orvane-test-controls", {});
    ASSERT_TRUE(camera.Start());
    PipeWireDriver driver(camera.Name());
    ASSERT_TRUE(driver.Open());
    QStringList labels;
    std::size_t controls = 1;
    ModalAnswerer answerer([&](QWidget* dialog) {
        for (const QLabel* label : dialog->findChildren<QLabel*>()) labels << label->text();
        if (auto* source = dynamic_cast<capture::PipeWireSourceDialog*>(dialog)) controls = source->ControlCount();
    });
    EXPECT_TRUE(driver.ShowSourceDialog(nullptr));
    EXPECT_EQ(controls, 0u);
    EXPECT_TRUE(labels.contains(QStringLiteral("This camera offers no adjustable controls."))) << labels.join('|').toStdString();
}

// The node's controls, each applied at once; Cancel puts them back.
TEST_F(PipeWireTest, SourceDialogShowsTheCamerasControlsAppliesThemAndCancelPutsThemBack) {
    VirtualCamera camera("orvane-test-brightness", {"--brightness", "--formats", "bgr", "--sizes", "320x240"});
    ASSERT_TRUE(camera.Start());
    PipeWireDriver driver(camera.Name());
    ASSERT_TRUE(driver.Open());
    ASSERT_NE(NextPicture(driver), nullptr);
    // The ramp's dark end, lit by the brightness beyond 128.
    const auto darkEnd = [&] {
        const capture::Frame* frame = Waited(driver, 100);
        return frame ? static_cast<int>(frame->Row(frame->height / 8)[0]) : -1;
    };
    ASSERT_TRUE(WaitFor([&] { return darkEnd() == 0; }));

    int minimum = -1, maximum = -1, start = -1;
    bool lit = false;
    ModalAnswerer answerer([&](QWidget* dialog) {
        auto* slider = dialog->findChild<QSlider*>(QStringLiteral("Brightness"));
        if (!slider) return;
        minimum = slider->minimum();
        maximum = slider->maximum();
        start = slider->value();
        slider->setValue(200);
        lit = WaitFor([&] { return darkEnd() == 72; });
        dialog->findChild<QPushButton*>(QStringLiteral("cancel"))->click();
    });
    EXPECT_TRUE(driver.ShowSourceDialog(nullptr));
    EXPECT_EQ(minimum, 0);
    EXPECT_EQ(maximum, 255);
    EXPECT_EQ(start, 128);
    EXPECT_TRUE(lit) << "the camera did not take the new brightness";
    EXPECT_TRUE(WaitFor([&] { return darkEnd() == 0; })) << "Cancel did not put the brightness back";
}

// A Motion JPEG frame cut short is skipped, never shown, and the run of them
// is counted in one line when it ends.
TEST_F(PipeWireTest, BrokenMotionJpegFramesAreSkippedAndCountedOncePerBurst) {
    VirtualCamera camera("orvane-test-broken", {"--formats", "mjpg", "--sizes", "320x240", "--broken-every", "3"});
    ASSERT_TRUE(camera.Start());
    LogCapture log;
    PipeWireDriver driver(camera.Name());
    ASSERT_TRUE(driver.Open());
    driver.KeepFrames(8);  // every frame that comes, not only the newest
    std::uint64_t last = 0;
    int taken = 0, gaps = 0;
    ASSERT_TRUE(WaitFor([&] {
        if (!driver.Pump()) return false;
        for (const capture::Frame* frame : driver.FramesAfter(last)) {
            if (last != 0 && frame->sequence > last + 1) ++gaps;
            last = frame->sequence;
            ++taken;
            ExpectCameraPicture(*frame, 24);  // whole pictures only
        }
        return taken >= 12;
    }));
    EXPECT_GT(gaps, 0) << "no frame was skipped";
    driver.Close();
    const QStringList lines = log.Matching("capture.pipewire", {"pipewire:orvane-test-broken", "broken Motion JPEG frame"});
    EXPECT_EQ(lines.size(), 1) << log.Lines().join('\n').toStdString();
}

// Frames collected after a moment away keep the camera's own times.
TEST_F(PipeWireTest, KeptFramesCarryTheCamerasTimesInOrder) {
    VirtualCamera camera("orvane-test-times", {"--fps", "30"});
    ASSERT_TRUE(camera.Start());
    PipeWireDriver driver(camera.Name());
    ASSERT_TRUE(driver.Open());
    ASSERT_NE(NextPicture(driver), nullptr);
    driver.KeepFrames(8);
    const std::uint64_t first = driver.NewestFrame()->sequence;
    QThread::msleep(200);  // nothing collects meanwhile
    ASSERT_TRUE(driver.Pump());
    const std::vector<const capture::Frame*> frames = driver.FramesAfter(first);
    ASSERT_GE(frames.size(), 3u);
    for (std::size_t i = 1; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GT(frames[i]->sequence, frames[i - 1]->sequence);
        // Times taken on collecting would lie microseconds apart, not a frame period.
        EXPECT_GT(frames[i]->timeNs - frames[i - 1]->timeNs, 20'000'000);
    }
}

// Gone, it stops the picture with one line and no box; back, it connects again.
TEST_F(PipeWireTest, CameraLeavingStopsThePictureAndConnectingWorksOnceItIsBack) {
    VirtualCamera camera("orvane-test-leaving", {});
    ASSERT_TRUE(camera.Start());
    PipeWireDriver driver(camera.Name());
    ASSERT_TRUE(driver.Open());
    ASSERT_NE(NextPicture(driver), nullptr);

    LogCapture log;
    ModalAnswerer answerer;
    ASSERT_TRUE(camera.Stop());
    ASSERT_TRUE(WaitFor([&] { return Pumped(driver) == nullptr; }));
    EXPECT_FALSE(driver.IsOpen());
    EXPECT_EQ(log.Matching("capture.pipewire", {"pipewire:orvane-test-leaving", "let go as if unplugged"}).size(), 1)
        << log.Lines().join('\n').toStdString();
    EXPECT_TRUE(answerer.Windows().empty());
    EXPECT_FALSE(driver.Open());

    ASSERT_TRUE(camera.Start());
    ASSERT_TRUE(driver.Open());
    EXPECT_NE(NextPicture(driver), nullptr);
}

// A camera that goes quiet is restarted once, then let go.
TEST_F(PipeWireTest, SilentCameraIsRestartedOnceThenLetGo) {
    VirtualCamera camera("orvane-test-silent", {});
    ASSERT_TRUE(camera.Start());
    PipeWireDriver driver(camera.Name());
    ASSERT_TRUE(driver.Open());
    ASSERT_NE(NextPicture(driver), nullptr);
    LogCapture log;
    camera.Signal(SIGUSR1);
    ASSERT_TRUE(WaitFor([&] { return Pumped(driver) == nullptr && !driver.IsOpen(); }));
    EXPECT_EQ(log.Matching("capture.pipewire", {"no frame for 2000 ms; restarting the stream"}).size(), 1)
        << log.Lines().join('\n').toStdString();
    EXPECT_EQ(log.Matching("capture.pipewire", {"still no frame since the restart"}).size(), 1);
}

// Through the component, as a program embeds it: a snapshot of the camera's
// size and a two-second recording of 30 frames at the default 15 a second.
TEST_F(PipeWireTest, ComponentSnapshotsAndRecordsTheCamera) {
    ASSERT_TRUE(VideoToolsInstalled());
    VirtualCamera camera("orvane-test-component", {"--sizes", "640x480"});
    ASSERT_TRUE(camera.Start());
    DriversSetting setting("pipewire:" + camera.Name());
    ScratchDirectory scratch;
    ASSERT_TRUE(scratch.isValid());
    auto [form, component] = CameraOnBareForm(320, 240);
    component->CameraDisplay();
    auto* window = dynamic_cast<capture::CaptureWindow*>(win::FromHandle(component->CaptureWindow()));
    ASSERT_NE(window, nullptr);
    auto* driver = dynamic_cast<PipeWireDriver*>(window->Driver());
    ASSERT_NE(driver, nullptr);
    ASSERT_NE(NextPicture(*driver), nullptr);

    component->CapBmpPic("2.bmp");
    const QImage snapshot(scratch.filePath(QStringLiteral("2.bmp")));
    EXPECT_EQ(snapshot.size(), QSize(640, 480));

    CAPTUREPARMS parms;
    parms.fLimitEnabled = TRUE;
    parms.wTimeLimit = 2;
    ASSERT_EQ(SendMessageA(component->CaptureWindow(), WM_CAP_SET_SEQUENCE_SETUP, sizeof parms, reinterpret_cast<LPARAM>(&parms)), TRUE);
    const std::string clip = scratch.filePath(QStringLiteral("clip.avi")).toStdString();
    component->CapAVI(clip.c_str());
    const auto fields = ProbeVideo(clip);
    EXPECT_EQ(VideoField(fields, "width"), 640);
    EXPECT_EQ(VideoField(fields, "height"), 480);
    EXPECT_NEAR(VideoField(fields, "nb_read_frames"), 30, 1);
    component->CameraClose();
}

// The daemon ending stops the picture as an unplug does. It ends the graph, so
// the harness runs it alone, last, with the daemon's process ids.
TEST_F(PipeWireTest, DaemonEndingStopsThePicture) {
    const char* pids = std::getenv(kDaemonVariable);
    if (!pids) GTEST_SKIP() << "run by the harness on its own, with " << kDaemonVariable;
    VirtualCamera camera("orvane-test-daemon", {});
    ASSERT_TRUE(camera.Start());
    PipeWireDriver driver(camera.Name());
    ASSERT_TRUE(driver.Open());
    ASSERT_NE(NextPicture(driver), nullptr);
    LogCapture log;
    ModalAnswerer answerer;
    for (const QString& pid : QString::fromLocal8Bit(pids).split(' ', Qt::SkipEmptyParts)) ::kill(pid.toInt(), SIGTERM);
    ASSERT_TRUE(WaitFor([&] { return Pumped(driver) == nullptr && !driver.IsOpen(); }));
    EXPECT_EQ(log.Matching("capture.pipewire", {"let go as if unplugged"}).size(), 1) << log.Lines().join('\n').toStdString();
    EXPECT_TRUE(answerer.Windows().empty());
    EXPECT_FALSE(driver.Open());
}

// ---- The same camera as a V4L2 device, through PipeWire's shim pw-v4l2 -----------
// The harness runs these again under pw-v4l2, which answers the C library's
// open, ioctl and mmap of /dev/videoN with a PipeWire camera: the V4L2 driver
// then streams that camera as a device, raw frames converted to BGR on the way,
// Motion JPEG decoded by the driver itself.

const char* const kShimVariable = "ORVANE_V4L2_SHIM";

bool ShimPreloaded() {
    const char* preload = std::getenv("LD_PRELOAD");
    return preload && std::strstr(preload, "libpw-v4l2");
}

struct ShimCase {
    const char* format;
    bool motionJpeg;
    int tolerance;
};
const ShimCase kShimCases[] = {{"yuy2", false, 24}, {"mjpg", true, 24}};
void PrintTo(const ShimCase& c, std::ostream* out) { *out << c.format; }

class PipeWireV4l2ShimTest : public PipeWireTest, public testing::WithParamInterface<ShimCase> {
protected:
    void SetUp() override {
        PipeWireTest::SetUp();
        if (IsSkipped()) return;
        if (!std::getenv(kShimVariable)) GTEST_SKIP() << "run by the harness under pw-v4l2, with " << kShimVariable;
        // Without the shim, /dev/video0 would be whatever the machine has.
        ASSERT_TRUE(ShimPreloaded()) << kShimVariable << " is set but pw-v4l2's library is not preloaded";
    }
    void TearDown() override { unsetenv("PIPEWIRE_V4L2_TARGET"); }
};

TEST_P(PipeWireV4l2ShimTest, DeviceZeroStreamsTheCamerasMovingPicture) {
    const ShimCase& c = GetParam();
    VirtualCamera camera(std::string("orvane-shim-") + c.format, {"--formats", c.format, "--sizes", "640x480"});
    ASSERT_TRUE(camera.Start());
    std::string serial;
    for (const auto& node : Cameras())
        if (node.name == camera.Name()) serial = node.serial;
    ASSERT_FALSE(serial.empty());
    // The shim's device 0 is this camera, whatever else the graph holds.
    setenv("PIPEWIRE_V4L2_TARGET", serial.c_str(), 1);

    DriversSetting table("v4l2:/dev/video0");
    const std::unique_ptr<capture::CaptureDriver> driver = capture::MakeDriver(0);
    auto* v4l2 = dynamic_cast<capture::V4l2Driver*>(driver.get());
    ASSERT_NE(v4l2, nullptr);
    ASSERT_TRUE(v4l2->Open());
    EXPECT_EQ(v4l2->DecodesMotionJpeg(), c.motionJpeg);
    ASSERT_TRUE(v4l2->WaitFrame(5000));
    const capture::Frame* first = v4l2->NewestFrame();
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->width, 640);
    ASSERT_EQ(first->height, 480);
    ExpectCameraPicture(*first, c.tolerance);
    const std::vector<std::uint8_t> firstPixels = first->bgr;
    EXPECT_TRUE(WaitFor([&] { return v4l2->Pump() && v4l2->NewestFrame() && v4l2->NewestFrame()->bgr != firstPixels; }))
        << "the picture did not move";
    v4l2->Close();
}

INSTANTIATE_TEST_SUITE_P(Formats, PipeWireV4l2ShimTest, testing::ValuesIn(kShimCases),
                         [](const testing::TestParamInfo<ShimCase>& param) { return std::string(param.param.format); });

}  // namespace
