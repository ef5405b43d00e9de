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
#include <QRegularExpression>
#include <QSlider>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "EzCapCamera.h"
#include "capture/CaptureSettings.h"
#include "capture/CaptureWindow.h"
#include "capture/Clock.h"
#include "capture/DriverTable.h"
#include "capture/Vfw.h"
#include "capture/drivers/pipewire/CameraRegistry.h"
#include "capture/drivers/pipewire/PipeWireClient.h"
#include "capture/drivers/pipewire/PipeWireDriver.h"
#include "capture/drivers/pipewire/PipeWireSourceDialog.h"
#include "capture/drivers/v4l2/V4l2Driver.h"
#include "capture/recording/Recording.h"
#include "support/CameraOnForm.h"
#include "support/ConfigHome.h"
#include "support/DriversSetting.h"
#include "support/FakeClock.h"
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
// the camera is gone or none came.
const capture::Frame* Pumped(PipeWireDriver& driver) { return driver.Pump() ? driver.NewestFrame() : nullptr; }
const capture::Frame* Waited(PipeWireDriver& driver, int timeoutMs) { return driver.WaitFrame(timeoutMs) ? driver.NewestFrame() : nullptr; }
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

// Picks a format in the driver's format dialog by the texts it shows.
void ChooseFormat(PipeWireDriver& driver, const char* kind, const char* size) {
    ModalAnswerer answerer([&](QWidget* dialog) {
        auto* kinds = dialog->findChild<QComboBox*>(QStringLiteral("pixelFormat"));
        auto* sizes = dialog->findChild<QComboBox*>(QStringLiteral("frameSize"));
        if (!kinds || !sizes) return;
        kinds->setCurrentIndex(kinds->findText(QString::fromUtf8(kind)));
        sizes->setCurrentIndex(sizes->findText(QString::fromUtf8(size)));
        dialog->findChild<QPushButton*>(QStringLiteral("ok"))->click();
    });
    EXPECT_TRUE(driver.ShowFormatDialog(nullptr));
}

// A choice in the format dialog is the camera's own: a driver made afresh
// (as at the next start) streams it again, and another camera keeps its own.
TEST_F(PipeWireTest, TheFormatChosenForACameraComesBackAtItsNextConnectAndOnlyThere) {
    ConfigHome home;
    const QStringList offers = {"--formats", "yuy2,mjpg", "--sizes", "640x480,1280x720", "--fps", "25"};
    VirtualCamera first("orvane-test-kept-1", offers);
    VirtualCamera second("orvane-test-kept-2", offers);
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(second.Start());
    {
        PipeWireDriver driver(first.Name());
        ASSERT_TRUE(driver.Open());
        ChooseFormat(driver, "Motion JPEG", "1280 x 720");
        ASSERT_TRUE(driver.Format() && driver.Format()->motionJpeg);
    }
    {
        PipeWireDriver driver(second.Name());
        ASSERT_TRUE(driver.Open());
        ChooseFormat(driver, "YUY2", "1280 x 720");
    }
    const struct {
        const VirtualCamera& camera;
        bool motionJpeg;
    } cases[] = {{first, true}, {second, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.camera.Name());
        PipeWireDriver driver(c.camera.Name());
        ASSERT_TRUE(driver.Open());
        ASSERT_TRUE(driver.Format());
        EXPECT_EQ(driver.Format()->motionJpeg, c.motionJpeg);
        EXPECT_EQ(driver.Format()->width, 1280);
        const capture::Frame* frame = NextPicture(driver);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->width, 1280);
    }
    VirtualCamera third("orvane-test-kept-3", offers);
    ASSERT_TRUE(third.Start());
    PipeWireDriver driver(third.Name());
    ASSERT_TRUE(driver.Open());
    EXPECT_EQ(driver.Format()->width, 640);
}

// A kept format the camera no longer offers is skipped with one line, and the
// camera comes as it would without it.
TEST_F(PipeWireTest, AKeptFormatTheCameraNoLongerOffersIsSkipped) {
    ConfigHome home;
    {
        VirtualCamera camera("orvane-test-shrunk", {"--formats", "yuy2", "--sizes", "640x480,1280x720"});
        ASSERT_TRUE(camera.Start());
        PipeWireDriver driver(camera.Name());
        ASSERT_TRUE(driver.Open());
        ChooseFormat(driver, "YUY2", "1280 x 720");
        ASSERT_TRUE(camera.Stop());
    }
    VirtualCamera camera("orvane-test-shrunk", {"--formats", "yuy2", "--sizes", "640x480"});
    ASSERT_TRUE(camera.Start());
    LogCapture log;
    PipeWireDriver driver(camera.Name());
    ASSERT_TRUE(driver.Open());
    EXPECT_EQ(driver.Format()->width, 640);
    EXPECT_EQ(log.Matching("capture.settings", {"pipewire:orvane-test-shrunk", "no longer offered", "skipped"}).size(), 1)
        << log.Lines().join("\n").toStdString();
}

// A control set in the source dialog is the camera's at its next connect.
TEST_F(PipeWireTest, AControlSetInTheSourceDialogComesBackAtTheNextConnect) {
    ConfigHome home;
    VirtualCamera camera("orvane-test-kept-brightness", {"--brightness", "--formats", "bgr", "--sizes", "320x240"});
    ASSERT_TRUE(camera.Start());
    const auto darkEnd = [](PipeWireDriver& driver) {
        const capture::Frame* frame = Waited(driver, 100);
        return frame ? static_cast<int>(frame->Row(frame->height / 8)[0]) : -1;
    };
    {
        PipeWireDriver driver(camera.Name());
        ASSERT_TRUE(driver.Open());
        ModalAnswerer answerer([&](QWidget* dialog) {
            auto* slider = dialog->findChild<QSlider*>(QStringLiteral("Brightness"));
            if (!slider) return;
            slider->setValue(200);
            dialog->findChild<QPushButton*>(QStringLiteral("ok"))->click();
        });
        EXPECT_TRUE(driver.ShowSourceDialog(nullptr));
    }
    // The camera forgets it; the program does not.
    ASSERT_TRUE(camera.Stop());
    ASSERT_TRUE(camera.Start());
    PipeWireDriver driver(camera.Name());
    ASSERT_TRUE(driver.Open());
    EXPECT_TRUE(WaitFor([&] { return darkEnd(driver) == 72; })) << "the kept brightness did not come back";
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

// Kept frames carry the camera's own times: the virtual camera stamps a frame
// with its number times its period (from when it started), so the times lie
// exactly that many periods apart, which times taken on collecting never do.
TEST_F(PipeWireTest, KeptFramesCarryTheCamerasTimesInOrder) {
    constexpr std::int64_t kPeriodNs = 1'000'000'000 / 30;
    VirtualCamera camera("orvane-test-times", {"--fps", "30"});
    ASSERT_TRUE(camera.Start());
    PipeWireDriver driver(camera.Name());
    ASSERT_TRUE(driver.Open());
    ASSERT_NE(NextPicture(driver), nullptr);
    driver.KeepFrames(8);
    const std::uint64_t first = driver.NewestFrame()->sequence;
    std::vector<const capture::Frame*> frames;
    ASSERT_TRUE(WaitFor([&] {
        if (!driver.Pump()) return false;
        frames = driver.FramesAfter(first);
        return frames.size() >= 3;
    }));
    for (std::size_t i = 1; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_GT(frames[i]->sequence, frames[i - 1]->sequence);
        EXPECT_EQ(frames[i]->timeNs - frames[i - 1]->timeNs,
                  static_cast<std::int64_t>(frames[i]->sequence - frames[i - 1]->sequence) * kPeriodNs);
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

// Raw frames that never hold a whole picture (NV12 at an odd width, its rows
// not padded to whole chroma pairs) are refused, and the log says why, once a
// burst, before the stream is restarted for want of a picture.
TEST_F(PipeWireTest, RefusedRawFramesSayWhyOnceABurst) {
    VirtualCamera camera("orvane-test-odd-nv12", {"--formats", "nv12", "--sizes", "641x480"});
    ASSERT_TRUE(camera.Start());
    LogCapture log;
    PipeWireDriver driver(camera.Name());
    ASSERT_TRUE(driver.Open());
    ASSERT_TRUE(WaitFor([&] { return Pumped(driver) == nullptr && !driver.IsOpen(); }));
    const QStringList lines = log.Lines();
    const QStringList refused = log.Matching("capture.pipewire", {"pipewire:orvane-test-odd-nv12", "refused", "raw frame"});
    ASSERT_FALSE(refused.isEmpty()) << lines.join('\n').toStdString();
    for (const QString& line : refused)
        EXPECT_TRUE(line.contains("NV12 641 x 480, chroma plane rows of 642 bytes at a stride of 641")) << line.toStdString();
    const qsizetype restart = lines.indexOf(QRegularExpression(".*restarting the stream"));
    ASSERT_GE(restart, 0) << lines.join('\n').toStdString();
    EXPECT_LT(lines.indexOf(refused.first()), restart) << "the restart is not explained";
    // One line for each stream, not one a frame.
    EXPECT_LE(refused.size(), 2) << lines.join('\n').toStdString();
}

// Each stream's states are debugging lines: shown only with capture.pipewire.debug=true.
TEST_F(PipeWireTest, StreamStatesAreLoggedOnlyWhenDebugging) {
    VirtualCamera camera("orvane-test-states", {});
    ASSERT_TRUE(camera.Start());
    for (const bool debugging : {false, true}) {
        SCOPED_TRACE(debugging ? "debugging" : "by default");
        const LoggingRules rules(debugging ? QStringLiteral("capture.pipewire.debug=true") : QString());
        LogCapture log;
        PipeWireDriver driver(camera.Name());
        ASSERT_TRUE(driver.Open());
        ASSERT_NE(NextPicture(driver), nullptr);
        driver.Close();
        const QStringList states = log.Matching("capture.pipewire", {": stream ", " -> "});
        EXPECT_EQ(states.isEmpty(), !debugging) << log.Lines().join('\n').toStdString();
    }
}

// A clock whose reading blocks the PipeWire thread while the gate is shut: the
// thread is then stuck in a callback, the lock held, as one stuck inside
// libpipewire is. The user-interface thread reads it freely.
class GatedClock final : public capture::Clock {
public:
    std::int64_t NowNs() const override {
        if (QThread::currentThread() != qApp->thread()) {
            std::unique_lock lock(mutex_);
            ++blocked_;
            opened_.wait(lock, [this] { return open_; });
            --blocked_;
        }
        return capture::FrameClock().NowNs();
    }
    std::unique_ptr<capture::Alarm> MakeAlarm(std::function<void()> ring) const override {
        return capture::FrameClock().MakeAlarm(std::move(ring));
    }
    void Shut() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void Open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    bool Blocking() const {
        std::lock_guard lock(mutex_);
        return blocked_ > 0;
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable opened_;
    bool open_ = true;
    mutable int blocked_ = 0;
};

// A camera whose PipeWire thread does not answer is let go with one line, and
// closing does not wait for it; once the thread gets out, it ends on its own
// and frees the connection there.
TEST_F(PipeWireTest, CloseLetsGoOfACameraWhoseThreadDoesNotAnswer) {
    VirtualCamera camera("orvane-test-stuck", {});
    ASSERT_TRUE(camera.Start());
    // Static: the thread left behind may read it after the test.
    static GatedClock clock;
    const int running = capture::pipewire::Client::Running();
    PipeWireDriver driver(camera.Name(), clock);
    ASSERT_TRUE(driver.Open());
    ASSERT_NE(NextPicture(driver), nullptr);
    clock.Shut();
    ASSERT_TRUE(WaitFor([&] { return clock.Blocking(); }));
    LogCapture log;
    driver.Close();
    EXPECT_FALSE(driver.IsOpen());
    EXPECT_EQ(log.Matching("capture.pipewire", {"pipewire:orvane-test-stuck", "did not answer", "let go"}).size(), 1)
        << log.Lines().join('\n').toStdString();
    EXPECT_EQ(capture::pipewire::Client::Running(), running + 1) << "the stuck thread was not left to run";
    clock.Open();
    EXPECT_TRUE(WaitFor([&] { return capture::pipewire::Client::Running() == running; })) << "the thread did not end on its own";
    // The camera itself is as good as before.
    ASSERT_TRUE(driver.Open());
    EXPECT_NE(NextPicture(driver), nullptr);
}

// A stalled stream restarted and closed at once, again and again: each close
// returns with the camera closed, and no PipeWire thread is left running.
TEST_F(PipeWireTest, ClosingRightAfterRestartingAStalledStreamIsAlwaysClean) {
    VirtualCamera camera("orvane-test-restart-close", {});
    ASSERT_TRUE(camera.Start());
    camera.Signal(SIGUSR1);  // linked, but sends nothing
    FakeClock clock;
    const int running = capture::pipewire::Client::Running();
    LogCapture log;
    constexpr int kRounds = 30;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        PipeWireDriver driver(camera.Name(), clock);
        ASSERT_TRUE(driver.Open());
        clock.Advance(std::chrono::seconds(3));
        ASSERT_TRUE(driver.Pump());  // restarted, not let go
        driver.Close();
        EXPECT_FALSE(driver.IsOpen());
    }
    EXPECT_EQ(log.Matching("capture.pipewire", {"restarting the stream"}).size(), kRounds);
    EXPECT_TRUE(log.Matching("capture.pipewire", {"did not answer"}).isEmpty()) << log.Lines().join('\n').toStdString();
    EXPECT_EQ(capture::pipewire::Client::Running(), running);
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

// Motion JPEG recorded as the camera sends it: the file holds the frames the
// camera sent, byte for byte (the driver's kept frames, looked at between the
// recording's own pumps), and ffprobe reads every one; the frames cut short
// never reach the file.
TEST_F(PipeWireTest, MotionJpegIsRecordedAsTheCameraSendsIt) {
    ASSERT_TRUE(VideoToolsInstalled());
    VirtualCamera camera("orvane-test-as-sent", {"--formats", "mjpg", "--sizes", "320x240", "--broken-every", "4"});
    ASSERT_TRUE(camera.Start());
    PipeWireDriver driver(camera.Name());
    ASSERT_TRUE(driver.Open());
    ASSERT_NE(NextPicture(driver), nullptr);
    EXPECT_TRUE(driver.SendsMotionJpeg());

    capture::RecordingSettings settings;
    settings.limitSeconds = 1;
    capture::Recording recording(driver, settings, capture::CompressionSettings{capture::CompressionSettings::Codec::MotionJpegAsSent, 75},
                                 capture::FrameClock());
    std::set<QByteArray> sent;
    std::uint64_t seen = 0;
    const auto lookAtKept = [&] {
        for (const capture::Frame* frame : driver.FramesAfter(seen)) {
            seen = frame->sequence;
            if (frame->cameraBytes)
                sent.insert(QByteArray(reinterpret_cast<const char*>(frame->cameraBytes->data()),
                                       static_cast<qsizetype>(frame->cameraBytes->size())));
        }
    };
    QTimer look;
    look.setInterval(5);
    QObject::connect(&look, &QTimer::timeout, lookAtKept);
    look.start();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string clip = dir.filePath(QStringLiteral("clip.avi")).toStdString();
    const capture::Recording::Result result = recording.Record(clip);
    look.stop();
    lookAtKept();  // the last pump's frames, still kept until the recording goes
    ASSERT_TRUE(result.committed);

    const std::vector<QByteArray> stored = StoredFrames(clip);
    EXPECT_NEAR(static_cast<int>(stored.size()), 15, 1);
    std::set<QByteArray> distinct;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        EXPECT_TRUE(sent.count(stored[i])) << "frame " << i << " is not one the camera sent whole";
        distinct.insert(stored[i]);
    }
    EXPECT_GE(distinct.size(), 8u) << "the picture hardly moved";
    EXPECT_EQ(VideoField(ProbeVideo(clip), "nb_read_frames"), static_cast<int>(stored.size()));
    const std::vector<capture::Frame> frames = DecodeVideo(clip, 320, 240);
    ASSERT_EQ(frames.size(), stored.size());
    ExpectCameraPicture(frames.back(), 24);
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
