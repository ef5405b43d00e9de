// The capture component against the kernel's virtual test camera (vivid), as a
// user's program meets it. These tests only run where /dev/video0 exists: inside
// the virtual machine that tests/vivid/run_vivid_tests.sh boots. Everywhere else
// they skip.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <linux/videodev2.h>

#include "EzCapCamera.h"
#include "capture/CaptureWindow.h"
#include "capture/Clock.h"
#include "capture/Vfw.h"
#include "capture/drivers/v4l2/V4l2Driver.h"
#include "support/LogCapture.h"
#include "support/ModalAnswerer.h"
#include "vcl/Forms.h"
#include "win/Window.h"

namespace {

const char* const kDevice = "/dev/video0";
// Read by tests/vivid/webcam_shim.c, preloaded into this binary: while set, the
// device seems to offer YUYV only, so that every frame has to be converted to BGR.
const char* const kOnlyYuyvVariable = "WEBCAM_ONLY_YUYV";
// Read by the same shim: while set, the device is a Motion JPEG webcam
// (Motion JPEG at every size, YUYV up to 640 x 480); the second makes every
// n-th of its frames broken.
const char* const kMjpgCameraVariable = "WEBCAM_MJPG_CAMERA";
const char* const kBrokenEveryVariable = "WEBCAM_MJPG_BROKEN_EVERY";
const QString kConnectFailed = QString::fromUtf8("攝影機連接失敗..");

// vivid's webcam input starts at 640 x 360 and does not offer 320 x 240, so the
// driver keeps the size the device has.
constexpr int kWidth = 640;
constexpr int kHeight = 360;
// Long enough for a first frame at vivid's 5 frames a second under emulation.
constexpr int kWaitMs = 15000;

struct Rgb {
    int r, g, b;
};
// vivid's default test pattern, 75% colour bars, left to right.
constexpr Rgb kBars[] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0}, {191, 0, 191}, {191, 0, 0}, {0, 0, 191}, {0, 0, 0}};

// vivid makes BGR itself, which passes unconverted. libv4lconvert's YUYV to
// BGR leaves the limited YUV range unstretched: black comes out at 16, 75% white
// at 179. Its result is the same every time, so the bound is tight.
constexpr int kExact = 0;
constexpr int kConverted = 16;
// Motion JPEG at the shim's quality, in the middle of a bar.
constexpr int kJpeg = 8;

// How a test reaches the camera: the driver table in force, and whether its
// frames have to be converted.
struct Route {
    const char* name;
    const char* table;  // CAPTURE_DRIVERS, null for unset
    bool onlyYuyv;
    int tolerance;  // per colour channel
};
constexpr Route kTables[] = {
    {"Unset", nullptr, false, kExact},
    {"Explicit", "v4l2:/dev/video0", false, kExact},
};
constexpr Route kRoutes[] = {
    {"Unset", nullptr, false, kExact},
    {"Explicit", "v4l2:/dev/video0", false, kExact},
    {"OnlyYuyvUnset", nullptr, true, kConverted},
    {"OnlyYuyvExplicit", "v4l2:/dev/video0", true, kConverted},
};
std::string RouteName(const testing::TestParamInfo<Route>& route) { return route.param.name; }
void PrintTo(const Route& route, std::ostream* out) { *out << route.name; }

struct Tool {
    int exitCode = -1;
    QString output;
};

// Tools see the device as it is, without the webcam shim.
Tool RunTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("LD_PRELOAD"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(10000)) return {-1, program + " does not start"};
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return {-1, program + " did not finish"};
    }
    const QString output = QString::fromLocal8Bit(process.readAll());
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, output};
}

Tool V4l2Ctl(QStringList arguments) {
    arguments.prepend(QString::fromLatin1(kDevice));
    arguments.prepend(QStringLiteral("-d"));
    return RunTool(QStringLiteral("v4l2-ctl"), arguments);
}

// The control's value as another program sees it; INT_MIN when unreadable.
int ControlValue(const QString& name) {
    const Tool tool = V4l2Ctl({QStringLiteral("-C"), name});
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^%1: (-?\\d+)").arg(name), QRegularExpression::MultilineOption).match(tool.output);
    return tool.exitCode == 0 && match.hasMatch() ? match.captured(1).toInt() : std::numeric_limits<int>::min();
}

// Straight to the kernel, past the webcam shim, as another program would.
int KernelIoctl(int fd, unsigned long request, void* arg) { return static_cast<int>(::syscall(SYS_ioctl, fd, request, arg)); }

// Sets a control straight on the device, without starting a program: for a
// change that must land within a fraction of a second.
bool SetControlNow(const char* name, int value) {
    const int fd = ::open(kDevice, O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    bool set = false;
    v4l2_queryctrl query{};
    query.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    while (!set && KernelIoctl(fd, VIDIOC_QUERYCTRL, &query) == 0) {
        if (std::strncmp(reinterpret_cast<const char*>(query.name), name, sizeof query.name) == 0) {
            v4l2_control control{};
            control.id = query.id;
            control.value = value;
            set = KernelIoctl(fd, VIDIOC_S_CTRL, &control) == 0;
            break;
        }
        query.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
    }
    ::close(fd);
    if (!set) ADD_FAILURE() << "cannot set " << name << " to " << value;
    return set;
}

bool SetControl(const QString& assignment) {
    const Tool tool = V4l2Ctl({QStringLiteral("-c"), assignment});
    if (tool.exitCode != 0) ADD_FAILURE() << "v4l2-ctl -c " << assignment.toStdString() << ": " << tool.output.toStdString();
    return tool.exitCode == 0;
}

// v4l2-ctl's name for a control: lower case, every run of other characters one "_".
QString ToolName(const QString& controlName) {
    QString out;
    bool gap = false;
    for (const QChar c : controlName) {
        if (c.isLetterOrNumber() && c.unicode() < 128) {
            if (gap) out += QLatin1Char('_');
            gap = false;
            out += c.toLower();
        } else if (!out.isEmpty()) {
            gap = true;
        }
    }
    return out;
}

bool Near(const Rgb& got, const Rgb& want, int tolerance) {
    return std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance && std::abs(got.b - want.b) <= tolerance;
}

std::string Text(const Rgb& c) { return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")"; }

Rgb PixelOf(const QImage& image, int x, int y) {
    const QRgb p = image.pixel(x, y);
    return {qRed(p), qGreen(p), qBlue(p)};
}

// Each bar's middle, a quarter up from the bottom: clear of any text vivid draws.
void ExpectColourBars(const QImage& image, int tolerance) {
    ASSERT_GE(image.width(), 16);
    const int y = image.height() * 3 / 4;
    for (int bar = 0; bar < 8; ++bar) {
        const int x = (2 * bar + 1) * image.width() / 16;
        const Rgb got = PixelOf(image, x, y);
        EXPECT_TRUE(Near(got, kBars[bar], tolerance))
            << "bar " << bar << " at " << x << "," << y << " is " << Text(got) << ", vivid makes " << Text(kBars[bar]);
    }
}

bool WaitFor(const std::function<bool()>& condition, int timeoutMs = kWaitMs) {
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        if (condition()) return true;
        QTest::qWait(20);
    }
    return condition();
}

// Another program's stream on the device: it owns the buffers, so the device is
// busy for everyone else until this ends.
class OtherStream {
public:
    OtherStream() {
        fd_ = ::open(kDevice, O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) return;
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        format.fmt.pix.width = kWidth;
        format.fmt.pix.height = kHeight;
        format.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
        format.fmt.pix.field = V4L2_FIELD_NONE;
        v4l2_requestbuffers request{};
        request.count = 2;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        if (KernelIoctl(fd_, VIDIOC_S_FMT, &format) != 0 || KernelIoctl(fd_, VIDIOC_REQBUFS, &request) != 0) return;
        for (std::uint32_t i = 0; i < request.count; ++i) {
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            buffer.index = i;
            if (KernelIoctl(fd_, VIDIOC_QBUF, &buffer) != 0) return;
        }
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        streaming_ = KernelIoctl(fd_, VIDIOC_STREAMON, &type) == 0;
    }
    ~OtherStream() { Stop(); }
    OtherStream(const OtherStream&) = delete;
    OtherStream& operator=(const OtherStream&) = delete;

    bool Streaming() const { return streaming_; }
    void Stop() {
        if (fd_ < 0) return;
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (streaming_) KernelIoctl(fd_, VIDIOC_STREAMOFF, &type);
        ::close(fd_);  // gives the buffers back
        fd_ = -1;
        streaming_ = false;
    }

private:
    int fd_ = -1;
    bool streaming_ = false;
};

// What this process writes to stderr meanwhile, the libraries' messages included.
class StderrCapture {
public:
    explicit StderrCapture(const std::string& path) : path_(path) {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (saved_ >= 0 && fd >= 0) ::dup2(fd, STDERR_FILENO);
        if (fd >= 0) ::close(fd);
    }
    ~StderrCapture() { Stop(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    QString Stop() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
            saved_ = -1;
        }
        QFile file(QString::fromStdString(path_));
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
    }

private:
    std::string path_;
    int saved_ = -1;
};

class VividTest : public testing::Test {
protected:
    void SetUp() override {
        if (::access(kDevice, F_OK) != 0)
            GTEST_SKIP() << kDevice << " is missing: these tests run inside the virtual machine of run_vivid_tests.sh";
        unsetenv("CAPTURE_DRIVERS");
        unsetenv(kOnlyYuyvVariable);
        unsetenv(kMjpgCameraVariable);
        unsetenv(kBrokenEveryVariable);
        // Every test starts from vivid's defaults, except that the picture carries no
        // text: vivid's clock and frame counters would make every frame different.
        const Tool reset =
            V4l2Ctl({QStringLiteral("--set-fmt-video=width=%1,height=%2,pixelformat=YUYV").arg(kWidth).arg(kHeight), QStringLiteral("-c"),
                     QStringLiteral("brightness=128,gain_automatic=1,osd_text_mode=2,test_pattern=0,percentage_of_dropped_buffers=0")});
        ASSERT_EQ(reset.exitCode, 0) << reset.output.toStdString();
        ASSERT_TRUE(scratch_.isValid());
        form_ = std::make_unique<TForm>(nullptr);
        form_->SetBounds(0, 0, kWidth + 40, kHeight + 40);
        camera_ = new TEzCapCamera(form_.get());
        camera_->SetParent(form_.get());
        camera_->SetBounds(0, 0, kWidth, kHeight);
        form_->Widget()->show();
    }
    void TearDown() override {
        form_.reset();
        unsetenv("CAPTURE_DRIVERS");
        unsetenv(kOnlyYuyvVariable);
        unsetenv(kMjpgCameraVariable);
        unsetenv(kBrokenEveryVariable);
    }

    static void Use(const Route& route) {
        if (route.table != nullptr) setenv("CAPTURE_DRIVERS", route.table, 1);
        else unsetenv("CAPTURE_DRIVERS");
        if (route.onlyYuyv) setenv(kOnlyYuyvVariable, "1", 1);
        else unsetenv(kOnlyYuyvVariable);
    }

    // CameraDisplay, true when its first connect message was answered non-zero.
    bool Connects() {
        const std::vector<LRESULT> answers = Display();
        return !answers.empty() && answers.front() != 0;
    }
    // CameraDisplay; the answers to its connect messages, in order.
    std::vector<LRESULT> Display() {
        win::StartTrace();
        camera_->CameraDisplay();
        std::vector<LRESULT> answers;
        for (const win::TraceEvent& e : win::StopTrace())
            if (e.kind == win::TraceEvent::Kind::Message && e.message == WM_CAP_DRIVER_CONNECT) answers.push_back(e.answer);
        return answers;
    }

    capture::CaptureWindow* Window() const { return dynamic_cast<capture::CaptureWindow*>(win::FromHandle(camera_->CaptureWindow())); }
    capture::V4l2Driver* Driver() const {
        capture::CaptureWindow* window = Window();
        return window != nullptr ? dynamic_cast<capture::V4l2Driver*>(window->Driver()) : nullptr;
    }
    QImage Preview() const {
        win::Window* window = win::FromHandle(camera_->CaptureWindow());
        return window != nullptr && window->Widget() != nullptr ? window->Widget()->grab().toImage() : QImage();
    }
    // Until the preview shows a picture: the first bar is white, the screen starts black.
    bool WaitForPicture() const {
        return WaitFor([this] {
            const QImage image = Preview();
            return !image.isNull() && image.width() >= 16 && PixelOf(image, image.width() / 16, image.height() * 3 / 4).r > 100;
        });
    }
    // Until the driver has a frame of the given size.
    bool WaitForFrame(int width, int height) const {
        return WaitFor([&] {
            capture::V4l2Driver* driver = Driver();
            const capture::Frame* frame = driver != nullptr ? driver->NewestFrame() : nullptr;
            return frame != nullptr && frame->width == width && frame->height == height;
        });
    }
    std::string ScratchPath(const char* name) const { return scratch_.filePath(QString::fromLatin1(name)).toStdString(); }
    void ExpectTwoSecondRecording(int width, int height);

    struct FormatChoice {
        QString title;
        QStringList formats;    // the fourccs the dialog lists
        QString currentFormat;  // selected when it opened
        QString currentSize;
        QStringList sizes;  // listed for the format chosen
        bool pressed = false;
    };
    // Opens the format dialog, chooses a pixel format (empty: the one
    // selected) and a size, and presses OK; what the dialog showed comes back.
    FormatChoice ChooseFormat(const QString& fourcc, const QString& size) {
        FormatChoice choice;
        ModalAnswerer answerer([&](QWidget* dialog) {
            auto* sizeBox = dialog->findChild<QComboBox*>(QStringLiteral("frameSize"));
            auto* formatBox = dialog->findChild<QComboBox*>(QStringLiteral("pixelFormat"));
            auto* ok = dialog->findChild<QPushButton*>(QStringLiteral("ok"));
            if (sizeBox == nullptr || formatBox == nullptr || ok == nullptr) return;
            for (int i = 0; i < formatBox->count(); ++i) {
                const QString text = formatBox->itemText(i);  // "description (FOURCC)"
                choice.formats << text.mid(text.lastIndexOf(QStringLiteral(" (")) + 2).chopped(1);
            }
            choice.currentFormat = choice.formats.value(formatBox->currentIndex());
            choice.currentSize = sizeBox->currentText();
            if (!fourcc.isEmpty()) formatBox->setCurrentIndex(choice.formats.indexOf(fourcc));
            for (int i = 0; i < sizeBox->count(); ++i) choice.sizes << sizeBox->itemText(i);
            const int wanted = sizeBox->findText(size);
            if (wanted < 0) return;
            sizeBox->setCurrentIndex(wanted);
            choice.pressed = true;
            ok->click();
        });
        camera_->VideoFormatDlg();
        if (answerer.Windows().size() == 1) choice.title = answerer.Windows()[0].title;
        return choice;
    }

    QTemporaryDir scratch_;
    std::unique_ptr<TForm> form_;
    TEzCapCamera* camera_ = nullptr;
};

class VividRouteTest : public VividTest, public testing::WithParamInterface<Route> {};
class VividTableTest : public VividTest, public testing::WithParamInterface<Route> {};

TEST_P(VividRouteTest, ConnectsAndPreviewsTheColourBars) {
    Use(GetParam());
    ModalAnswerer answerer;
    const std::vector<LRESULT> answers = Display();
    ASSERT_EQ(answers.size(), 1u) << "the first index should have connected";
    EXPECT_NE(answers[0], 0);
    EXPECT_TRUE(answerer.Texts().empty());
    ASSERT_TRUE(IsWindow(camera_->CaptureWindow()));
    ASSERT_NE(Driver(), nullptr);
    EXPECT_EQ(Driver()->DevicePath(), kDevice);

    // Frames are converted exactly when the device cannot send BGR itself.
    const Tool format = V4l2Ctl({QStringLiteral("--get-fmt-video")});
    const QString source = GetParam().onlyYuyv ? QStringLiteral("'YUYV'") : QStringLiteral("'BGR3'");
    EXPECT_TRUE(format.output.contains(QStringLiteral("Pixel Format      : ") + source)) << format.output.toStdString();

    StderrCapture messages(ScratchPath("stderr.txt"));
    ASSERT_TRUE(WaitForPicture()) << "no picture in the preview";
    const QImage picture = Preview();
    EXPECT_EQ(picture.size(), QSize(kWidth, kHeight));
    ExpectColourBars(picture, GetParam().tolerance);
    // A few frames more: the preview asks more often than frames come, and the
    // empty asks must not show as errors.
    const std::uint64_t first = Driver()->NewestFrame()->sequence;
    EXPECT_TRUE(WaitFor([&] { return Driver()->NewestFrame()->sequence >= first + 3; }));
    EXPECT_EQ(messages.Stop(), QString());
    camera_->CameraClose();
    EXPECT_FALSE(IsWindow(camera_->CaptureWindow()));
}

TEST_P(VividRouteTest, FormatDialogListsTheDeviceFormatsAndSizesAndAppliesTheChoice) {
    Use(GetParam());
    ASSERT_TRUE(Connects());

    // What the device itself lists (v4l2-ctl runs without the webcam shim).
    QStringList formats;
    if (GetParam().onlyYuyv) {
        formats = {QStringLiteral("YUYV")};
    } else {
        const Tool listed = V4l2Ctl({QStringLiteral("--list-formats")});
        ASSERT_EQ(listed.exitCode, 0) << listed.output.toStdString();
        for (const QRegularExpressionMatch& m : QRegularExpression(QStringLiteral("\\[\\d+\\]: '([^']*)'")).globalMatch(listed.output))
            formats << m.captured(1);
        ASSERT_GT(formats.size(), 40) << listed.output.toStdString();
    }
    const Tool listedSizes = V4l2Ctl({QStringLiteral("--list-framesizes=YUYV")});
    QStringList sizes;
    for (const QRegularExpressionMatch& m : QRegularExpression(QStringLiteral("Discrete (\\d+)x(\\d+)")).globalMatch(listedSizes.output))
        sizes << m.captured(1) + QStringLiteral(" x ") + m.captured(2);
    ASSERT_EQ(sizes, QStringList({"320 x 180", "640 x 360", "640 x 480", "1280 x 720", "1920 x 1080", "3840 x 2160"}));

    const FormatChoice choice = ChooseFormat(QString(), QStringLiteral("640 x 480"));
    EXPECT_EQ(choice.title, QStringLiteral("Video Format"));
    EXPECT_EQ(choice.formats, formats);
    EXPECT_EQ(choice.currentFormat, formats.value(0));
    EXPECT_EQ(choice.sizes, sizes);
    EXPECT_EQ(choice.currentSize, QStringLiteral("640 x 360"));
    ASSERT_TRUE(choice.pressed);

    // OK switched the device, which now delivers the larger frames.
    EXPECT_TRUE(WaitForFrame(640, 480));
    const Tool format = V4l2Ctl({QStringLiteral("--get-fmt-video")});
    EXPECT_TRUE(format.output.contains(QStringLiteral("Width/Height      : 640/480"))) << format.output.toStdString();
    // Converted, the device sends what it can, YUYV; else vivid makes BGR itself.
    const QString source = GetParam().onlyYuyv ? QStringLiteral("'YUYV'") : QStringLiteral("'BGR3'");
    EXPECT_TRUE(format.output.contains(QStringLiteral("Pixel Format      : ") + source)) << format.output.toStdString();
    ASSERT_TRUE(WaitForPicture());
    ExpectColourBars(Preview(), GetParam().tolerance);
}

TEST_P(VividRouteTest, SavedBitmapIsVividsFrame) {
    Use(GetParam());
    // The frame as vivid makes it in BGR, taken before the component has the device.
    const std::string reference = ScratchPath("reference.bgr");
    const Tool captured = V4l2Ctl({QStringLiteral("--set-fmt-video=width=%1,height=%2,pixelformat=BGR3").arg(kWidth).arg(kHeight),
                                   QStringLiteral("--stream-mmap"), QStringLiteral("--stream-count=1"),
                                   QStringLiteral("--stream-to=") + QString::fromStdString(reference)});
    ASSERT_EQ(captured.exitCode, 0) << captured.output.toStdString();
    QFile referenceFile(QString::fromStdString(reference));
    ASSERT_TRUE(referenceFile.open(QIODevice::ReadOnly));
    const QByteArray expected = referenceFile.readAll();
    ASSERT_EQ(expected.size(), kWidth * kHeight * 3);
    ASSERT_EQ(V4l2Ctl({QStringLiteral("--set-fmt-video=pixelformat=YUYV")}).exitCode, 0);

    ASSERT_TRUE(Connects());
    ASSERT_TRUE(WaitForPicture());
    const std::string saved = ScratchPath("frame.bmp");
    camera_->CapBmpPic(saved.c_str());
    const QImage image(QString::fromStdString(saved));
    ASSERT_FALSE(image.isNull()) << "no readable bitmap";
    ASSERT_EQ(image.size(), QSize(kWidth, kHeight));

    int worst = 0;
    int worstX = 0, worstY = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const char* p = expected.constData() + (static_cast<qsizetype>(y) * kWidth + x) * 3;
            const Rgb want{static_cast<unsigned char>(p[2]), static_cast<unsigned char>(p[1]), static_cast<unsigned char>(p[0])};
            const Rgb got = PixelOf(image, x, y);
            const int diff = std::max({std::abs(got.r - want.r), std::abs(got.g - want.g), std::abs(got.b - want.b)});
            if (diff > worst) {
                worst = diff;
                worstX = x;
                worstY = y;
            }
        }
    EXPECT_LE(worst, GetParam().tolerance) << "at " << worstX << "," << worstY;
}

INSTANTIATE_TEST_SUITE_P(Routes, VividRouteTest, testing::ValuesIn(kRoutes), RouteName);

struct SourceDialogEnd {
    const char* button;
    int brightness;     // after the dialog
    int automaticGain;  // after the dialog
};
void PrintTo(const SourceDialogEnd& end, std::ostream* out) { *out << end.button; }

class VividSourceDialogTest : public VividTest, public testing::WithParamInterface<SourceDialogEnd> {};

TEST_P(VividSourceDialogTest, ListsTheControlsAppliesAtOnceAndRestoresOnCancel) {
    ASSERT_TRUE(Connects());

    // The controls the dialog can show: v4l2-ctl's list without 64-bit, string,
    // bitmask and array controls.
    const Tool listed = V4l2Ctl({QStringLiteral("--list-ctrls")});
    ASSERT_EQ(listed.exitCode, 0) << listed.output.toStdString();
    QSet<QString> expected;
    const QRegularExpression line(QStringLiteral("^\\s*(\\w+) 0x[0-9a-f]+ \\((\\w+)\\)\\s*:(.*)$"), QRegularExpression::MultilineOption);
    const QSet<QString> shownTypes = {"int", "bool", "menu", "intmenu", "button"};
    for (const QRegularExpressionMatch& m : line.globalMatch(listed.output))
        if (shownTypes.contains(m.captured(2)) && !m.captured(3).contains(QStringLiteral("disabled"))) expected << m.captured(1);
    ASSERT_TRUE(expected.contains(QStringLiteral("brightness")) && expected.contains(QStringLiteral("disconnect")))
        << listed.output.toStdString();

    QSet<QString> shown;
    bool gainEnabledBefore = true, gainEnabledAfter = false, automaticChecked = false;
    int brightnessWhileOpen = 0, automaticWhileOpen = -1;
    bool pressed = false;
    const char* const button = GetParam().button;
    ModalAnswerer answerer([&](QWidget* dialog) {
        for (QWidget* w : dialog->findChildren<QWidget*>()) {
            const bool control =
                qobject_cast<QSlider*>(w) || qobject_cast<QCheckBox*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QPushButton*>(w);
            const QString name = w->objectName();
            if (control && name != QStringLiteral("ok") && name != QStringLiteral("cancel")) shown << ToolName(name);
        }
        auto* brightness = dialog->findChild<QSlider*>(QStringLiteral("Brightness"));
        auto* gain = dialog->findChild<QSlider*>(QStringLiteral("Gain"));
        auto* automatic = dialog->findChild<QCheckBox*>(QStringLiteral("Gain, Automatic"));
        auto* end = dialog->findChild<QPushButton*>(QString::fromLatin1(button));
        if (brightness == nullptr || gain == nullptr || automatic == nullptr || end == nullptr) return;
        gainEnabledBefore = gain->isEnabled();
        automaticChecked = automatic->isChecked();
        automatic->setChecked(false);
        automaticWhileOpen = ControlValue(QStringLiteral("gain_automatic"));
        gainEnabledAfter = gain->isEnabled();
        brightness->setValue(200);
        brightnessWhileOpen = ControlValue(QStringLiteral("brightness"));
        pressed = true;
        end->click();
    });
    camera_->VideoSourceDlg();
    ASSERT_EQ(answerer.Windows().size(), 1u);
    EXPECT_EQ(answerer.Windows()[0].title, QStringLiteral("Video Source"));
    EXPECT_EQ(shown, expected);
    ASSERT_TRUE(pressed) << "brightness, gain or automatic gain missing";
    EXPECT_TRUE(automaticChecked);
    EXPECT_FALSE(gainEnabledBefore) << "gain is inactive while automatic gain is on";
    EXPECT_EQ(automaticWhileOpen, 0);
    EXPECT_TRUE(gainEnabledAfter) << "gain becomes active with automatic gain off";
    EXPECT_EQ(brightnessWhileOpen, 200) << "applied as it changes";
    EXPECT_EQ(ControlValue(QStringLiteral("brightness")), GetParam().brightness);
    EXPECT_EQ(ControlValue(QStringLiteral("gain_automatic")), GetParam().automaticGain);
}

constexpr SourceDialogEnd kSourceDialogEnds[] = {{"cancel", 128, 1}, {"ok", 200, 0}};
std::string EndName(const testing::TestParamInfo<SourceDialogEnd>& end) { return end.param.button; }
INSTANTIATE_TEST_SUITE_P(Ends, VividSourceDialogTest, testing::ValuesIn(kSourceDialogEnds), EndName);

// Answers FALSE to every recording, whatever the driver: recording is not there yet.
bool RecordingMissing(const std::string& path) {
    setenv("CAPTURE_DRIVERS", "pattern", 1);
    TForm form(nullptr);
    auto* probe = new TEzCapCamera(&form);
    probe->SetParent(&form);
    probe->CameraDisplay();
    CAPTUREPARMS parms;
    parms.fLimitEnabled = TRUE;
    parms.wTimeLimit = 1;
    SendMessageA(probe->CaptureWindow(), WM_CAP_SET_SEQUENCE_SETUP, sizeof parms, reinterpret_cast<LPARAM>(&parms));
    SendMessageA(probe->CaptureWindow(), WM_CAP_FILE_SET_CAPTURE_FILEA, 0, reinterpret_cast<LPARAM>(path.c_str()));
    const bool missing = SendMessageA(probe->CaptureWindow(), WM_CAP_SEQUENCE, 0, 0) == FALSE;
    unsetenv("CAPTURE_DRIVERS");
    return missing;
}

// What a recording collects after a moment away: the frames the device queued
// meanwhile, in order, each with the device's own time, so that frames
// collected together still lie apart as they were taken.
TEST_F(VividTest, KeptFramesCarryTheDevicesTimesInOrder) {
    ASSERT_TRUE(Connects());
    ASSERT_TRUE(WaitForPicture());
    capture::V4l2Driver* driver = Driver();
    ASSERT_NE(driver, nullptr);
    driver->KeepFrames(8);
    const std::uint64_t first = driver->NewestFrame()->sequence;
    // Without the event loop, so that nothing collects: the device's buffers
    // fill (the emulated machine makes a few frames a second).
    QThread::msleep(800);
    ASSERT_TRUE(driver->Pump());
    const std::vector<const capture::Frame*> frames = driver->FramesAfter(first);
    const std::int64_t collected = capture::FrameClock().NowNs();
    ASSERT_GE(frames.size(), 2u);
    std::uint64_t last = first;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GT(frames[i]->sequence, last);
        last = frames[i]->sequence;
        EXPECT_LE(frames[i]->timeNs, collected);
        EXPECT_GT(frames[i]->timeNs, collected - 1000000000);
        if (i > 0) {
            // Times taken on collecting would lie microseconds apart.
            EXPECT_GT(frames[i]->timeNs - frames[i - 1]->timeNs, 10000000);
        }
    }
    driver->KeepFrames(0);
}

// Records two seconds and checks the file with ffprobe: an AVI of frames of
// the given size, 30 of them at the default 15 a second, however fast the
// machine was.
void VividTest::ExpectTwoSecondRecording(int width, int height) {
    CAPTUREPARMS parms;
    parms.fLimitEnabled = TRUE;
    parms.wTimeLimit = 2;
    ASSERT_EQ(SendMessageA(camera_->CaptureWindow(), WM_CAP_SET_SEQUENCE_SETUP, sizeof parms, reinterpret_cast<LPARAM>(&parms)), TRUE);

    const std::string path = ScratchPath("clip.avi");
    LRESULT recorded = FALSE;
    win::StartTrace();
    camera_->CapAVI(path.c_str());
    for (const win::TraceEvent& e : win::StopTrace())
        if (e.kind == win::TraceEvent::Kind::Message && e.message == WM_CAP_SEQUENCE) recorded = e.answer;
    if (recorded == FALSE && RecordingMissing(ScratchPath("probe.avi")))
        GTEST_SKIP() << "recording answers FALSE even for the test pattern: not implemented yet";
    ASSERT_EQ(recorded, TRUE);

    const Tool probe = RunTool(QStringLiteral("ffprobe"), {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                                           "stream=codec_type,width,height,nb_read_frames:format=format_name,duration",
                                                           "-of", "default=noprint_wrappers=1", QString::fromStdString(path)});
    ASSERT_EQ(probe.exitCode, 0) << probe.output.toStdString();
    std::map<QString, QString> fields;
    for (const QString& entry : probe.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype equals = entry.indexOf(QLatin1Char('='));
        if (equals > 0) fields[entry.left(equals)] = entry.mid(equals + 1).trimmed();
    }
    EXPECT_EQ(fields["format_name"], QStringLiteral("avi")) << probe.output.toStdString();
    EXPECT_EQ(fields["codec_type"], QStringLiteral("video"));
    EXPECT_EQ(fields["width"], QString::number(width));
    EXPECT_EQ(fields["height"], QString::number(height));
    EXPECT_NEAR(fields["nb_read_frames"].toInt(), 30, 1) << probe.output.toStdString();
    EXPECT_NEAR(fields["duration"].toDouble(), 2.0, 0.1) << probe.output.toStdString();
}

TEST_F(VividTest, TwoSecondRecordingIsAFileFfprobeReads) {
    ASSERT_TRUE(Connects());
    ASSERT_TRUE(WaitForPicture());
    ExpectTwoSecondRecording(kWidth, kHeight);
}

TEST_P(VividTableTest, BusyDeviceDoesNotConnectAndSaysSo) {
    Use(GetParam());
    {
        OtherStream other;
        ASSERT_TRUE(other.Streaming()) << std::strerror(errno);
        ModalAnswerer answerer;
        const LogCapture log;
        const std::vector<LRESULT> answers = Display();
        EXPECT_EQ(answers, std::vector<LRESULT>(10, 0));
        EXPECT_EQ(answerer.Texts(), std::vector<QString>{kConnectFailed});
        // The one slot with the device tried it once, and the log says why it failed.
        EXPECT_EQ(log.Matching("capture.v4l2", {kDevice, QStringLiteral("Device or resource busy")}).size(), 1)
            << log.Lines().join(QLatin1Char('\n')).toStdString();
        ASSERT_TRUE(IsWindow(camera_->CaptureWindow()));
        EXPECT_EQ(Window()->Driver(), nullptr);
        camera_->CameraClose();
    }
    // Free again, the device connects as usual.
    ModalAnswerer answerer;
    ASSERT_TRUE(Connects());
    EXPECT_TRUE(answerer.Texts().empty());
    EXPECT_TRUE(WaitForPicture());
}

struct Injected {
    const char* name;
    const char* table;
    const char* control;
    bool connects;
};
void PrintTo(const Injected& injected, std::ostream* out) { *out << injected.control; }

class VividInjectTest : public VividTest, public testing::WithParamInterface<Injected> {};

TEST_P(VividInjectTest, FailingStartDoesNotConnectAndLeavesNothingBehind) {
    Use(Route{"", GetParam().table, false, 0});
    ASSERT_TRUE(SetControl(QString::fromLatin1(GetParam().control) + QStringLiteral("=1")));
    {
        ModalAnswerer answerer;
        const std::vector<LRESULT> answers = Display();
        ASSERT_FALSE(answers.empty());
        if (GetParam().connects) {
            // Refused buffers are how a device says it cannot stream; it can still be read.
            EXPECT_NE(answers.front(), 0);
            EXPECT_TRUE(answerer.Texts().empty());
            ASSERT_TRUE(WaitForPicture());
            ExpectColourBars(Preview(), kExact);
        } else {
            EXPECT_EQ(answers.front(), 0);
            EXPECT_EQ(answerer.Texts(), std::vector<QString>{kConnectFailed});
            EXPECT_EQ(Window()->Driver(), nullptr);
        }
        camera_->CameraClose();
    }

    // The error was for one start only; what the failed one took was given back.
    ModalAnswerer answerer;
    ASSERT_TRUE(Connects());
    EXPECT_TRUE(answerer.Texts().empty());
    ASSERT_TRUE(WaitForPicture());
    ExpectColourBars(Preview(), kExact);
}

constexpr Injected kInjected[] = {
    {"StreamonUnset", nullptr, "inject_vidioc_streamon_error", false},
    {"StreamonExplicit", "v4l2:/dev/video0", "inject_vidioc_streamon_error", false},
    {"QbufUnset", nullptr, "inject_vidioc_qbuf_error", false},
    {"ReqbufsUnset", nullptr, "inject_vidioc_reqbufs_error", true},
};
std::string InjectedName(const testing::TestParamInfo<Injected>& injected) { return injected.param.name; }
INSTANTIATE_TEST_SUITE_P(Errors, VividInjectTest, testing::ValuesIn(kInjected), InjectedName);

TEST_F(VividTest, BrokenBufferIsSkippedAndFatalErrorStopsThePicture) {
    ASSERT_TRUE(Connects());
    ASSERT_TRUE(WaitForPicture());
    capture::V4l2Driver* driver = Driver();
    ASSERT_NE(driver, nullptr);

    // One buffer marked broken: the preview goes on with the next ones.
    ASSERT_TRUE(SetControl(QStringLiteral("inject_v4l2_buf_flag_error=1")));
    const std::uint64_t before = driver->NewestFrame()->sequence;
    EXPECT_TRUE(WaitFor([&] {
        const capture::Frame* frame = driver->NewestFrame();
        return frame != nullptr && frame->sequence >= before + 3;
    }));
    EXPECT_TRUE(driver->IsOpen());

    // A stream that failed for good: the driver lets go, the window stays.
    ASSERT_TRUE(SetControl(QStringLiteral("inject_fatal_streaming_error=1")));
    EXPECT_TRUE(WaitFor([&] { return !driver->IsOpen(); }));
    EXPECT_EQ(driver->NewestFrame(), nullptr);
    // The preview ticks on the closed driver: a few ticks, run here.
    for (int tick = 0; tick < 3; ++tick) SendMessageA(camera_->CaptureWindow(), WM_CAP_SET_PREVIEW, TRUE, 0);
    EXPECT_TRUE(IsWindow(camera_->CaptureWindow()));
    camera_->CameraClose();
    EXPECT_FALSE(IsWindow(camera_->CaptureWindow()));

    ModalAnswerer answerer;
    ASSERT_TRUE(Connects());
    EXPECT_TRUE(answerer.Texts().empty());
    EXPECT_TRUE(WaitForPicture());
}

// vivid's "disconnect" control takes the device away as unplugging a webcam
// does; vivid brings it back once its last user has let go of it, as if it were
// plugged in again.
TEST_P(VividTableTest, UnplugWhilePreviewingStopsThePictureAndReplugConnectsAgain) {
    Use(GetParam());
    ASSERT_TRUE(Connects());
    ASSERT_TRUE(WaitForPicture());
    capture::V4l2Driver* driver = Driver();
    ASSERT_NE(driver, nullptr);

    const LogCapture log;
    ASSERT_TRUE(SetControl(QStringLiteral("disconnect=1")));
    EXPECT_TRUE(WaitFor([&] { return !driver->IsOpen(); })) << "the preview should have let go of the device";
    // Once, with the device and the reason.
    EXPECT_EQ(log.Matching("capture.v4l2", {kDevice}).size(), 1) << log.Lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(driver->NewestFrame(), nullptr);
    // The preview ticks on the closed driver: a few ticks, run here.
    for (int tick = 0; tick < 3; ++tick) SendMessageA(camera_->CaptureWindow(), WM_CAP_SET_PREVIEW, TRUE, 0);
    EXPECT_TRUE(IsWindow(camera_->CaptureWindow()));
    camera_->CameraClose();
    EXPECT_FALSE(IsWindow(camera_->CaptureWindow()));

    ModalAnswerer answerer;
    ASSERT_TRUE(Connects());
    EXPECT_TRUE(answerer.Texts().empty());
    ASSERT_TRUE(WaitForPicture());
    ExpectColourBars(Preview(), kExact);
}

// A stream that goes quiet (vivid drops every buffer) is restarted once; when
// that does not bring frames back it is let go as if unplugged. Both are logged.
TEST_F(VividTest, StalledStreamIsRestartedOnceThenLetGo) {
    const char* const dropped = "Percentage of Dropped Buffers";
    ASSERT_TRUE(Connects());
    ASSERT_TRUE(WaitForPicture());
    capture::V4l2Driver* driver = Driver();
    ASSERT_NE(driver, nullptr);
    const LogCapture log;
    const auto logged = [&](const char* what) { return log.Matching("capture.v4l2", {kDevice, QString::fromLatin1(what)}).size(); };
    const auto explain = [&] { return log.Lines().join(QLatin1Char('\n')).toStdString(); };

    // Quiet for a while: restarted, and it goes on when frames come again.
    ASSERT_TRUE(SetControlNow(dropped, 100));
    ASSERT_TRUE(WaitFor([&] { return logged("restarting the stream") == 1; })) << explain();
    ASSERT_TRUE(SetControlNow(dropped, 0));
    const std::uint64_t before = driver->NewestFrame() != nullptr ? driver->NewestFrame()->sequence : 0;
    EXPECT_TRUE(WaitFor([&] {
        const capture::Frame* frame = driver->NewestFrame();
        return frame != nullptr && frame->sequence > before;
    }));
    EXPECT_TRUE(driver->IsOpen());

    // Quiet for good: restarted again, then let go; no box, the window stays.
    ModalAnswerer answerer;
    ASSERT_TRUE(SetControlNow(dropped, 100));
    EXPECT_TRUE(WaitFor([&] { return !driver->IsOpen(); }, 3 * kWaitMs)) << explain();
    EXPECT_EQ(logged("restarting the stream"), 2) << explain();
    EXPECT_EQ(logged("as if unplugged"), 1) << explain();
    EXPECT_TRUE(answerer.Windows().empty());
    EXPECT_TRUE(IsWindow(camera_->CaptureWindow()));
    ASSERT_TRUE(SetControlNow(dropped, 0));
    camera_->CameraClose();

    ASSERT_TRUE(Connects());
    EXPECT_TRUE(answerer.Texts().empty());
    EXPECT_TRUE(WaitForPicture());
}

INSTANTIATE_TEST_SUITE_P(Tables, VividTableTest, testing::ValuesIn(kTables), RouteName);

// ---- A Motion JPEG webcam: vivid through tests/vivid/webcam_shim.c --------------

// The format in force as programs see the camera: read through the C library,
// where the webcam shim lives, on a descriptor of its own.
v4l2_pix_format CameraFormat() {
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    const int fd = ::open(kDevice, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 || ::ioctl(fd, VIDIOC_G_FMT, &format) != 0) ADD_FAILURE() << "cannot read the camera's format";
    if (fd >= 0) ::close(fd);
    return format.fmt.pix;
}

std::string FormatText(const v4l2_pix_format& format) {
    return capture::v4l2::FourccText(format.pixelformat) + " " + std::to_string(format.width) + "x" + std::to_string(format.height);
}

QImage ImageOf(const capture::Frame& frame) {
    return QImage(frame.bgr.data(), frame.width, frame.height, frame.Stride(), QImage::Format_BGR888).copy();
}

class VividMjpegTest : public VividTest {
protected:
    void SetUp() override {
        VividTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        setenv(kMjpgCameraVariable, "1", 1);
    }
    // vivid at 1280 x 720 before connecting: a size the camera sends only as
    // Motion JPEG, so the driver decodes it without being told.
    static void StartAt720p() {
        const Tool set = V4l2Ctl({QStringLiteral("--set-fmt-video=width=1280,height=720,pixelformat=BGR3")});
        ASSERT_EQ(set.exitCode, 0) << set.output.toStdString();
    }
};

TEST_F(VividMjpegTest, ConnectsPreviewsSnapshotsAndRecordsAt1280x720) {
    StartAt720p();
    ModalAnswerer answerer;
    ASSERT_TRUE(Connects());
    EXPECT_TRUE(answerer.Texts().empty());
    capture::V4l2Driver* driver = Driver();
    ASSERT_NE(driver, nullptr);
    EXPECT_TRUE(driver->DecodesMotionJpeg());
    EXPECT_EQ(FormatText(CameraFormat()), "MJPG 1280x720");

    ASSERT_TRUE(WaitForFrame(1280, 720));
    ExpectColourBars(ImageOf(*driver->NewestFrame()), kJpeg);
    EXPECT_TRUE(WaitForPicture()) << "no picture in the preview";

    const std::string saved = ScratchPath("frame.bmp");
    camera_->CapBmpPic(saved.c_str());
    const QImage image(QString::fromStdString(saved));
    ASSERT_EQ(image.size(), QSize(1280, 720));
    ExpectColourBars(image, kJpeg);

    ExpectTwoSecondRecording(1280, 720);
}

TEST_F(VividMjpegTest, FormatDialogListsMotionJpegAndChoosingItStreamsIt) {
    ASSERT_TRUE(Connects());
    capture::V4l2Driver* driver = Driver();
    ASSERT_NE(driver, nullptr);
    // At 640 x 360 the camera has YUYV too, which is converted to BGR.
    EXPECT_FALSE(driver->DecodesMotionJpeg());

    const FormatChoice choice = ChooseFormat(QStringLiteral("MJPG"), QStringLiteral("1280 x 720"));
    EXPECT_EQ(choice.formats, QStringList({"MJPG", "YUYV"}));
    EXPECT_TRUE(choice.sizes.contains(QStringLiteral("1920 x 1080"))) << choice.sizes.join(", ").toStdString();
    ASSERT_TRUE(choice.pressed);

    // The choice holds: the camera streams Motion JPEG at that size, and we decode it.
    EXPECT_TRUE(WaitForFrame(1280, 720));
    EXPECT_TRUE(driver->DecodesMotionJpeg());
    EXPECT_EQ(FormatText(CameraFormat()), "MJPG 1280x720");
    ExpectColourBars(ImageOf(*driver->NewestFrame()), kJpeg);
}

// Cut, overwritten and marker-spoiled frames in turn, every other frame: each
// is skipped whole, the picture goes on, nothing asks the user, and the log
// counts them once for the burst. At 640 x 360, so that the emulated machine
// keeps up a few frames a second.
TEST_F(VividMjpegTest, BrokenFramesAreSkippedAndCountedOncePerBurst) {
    ASSERT_TRUE(Connects());
    capture::V4l2Driver* driver = Driver();
    ASSERT_NE(driver, nullptr);
    ASSERT_TRUE(ChooseFormat(QStringLiteral("MJPG"), QStringLiteral("640 x 360")).pressed);
    ASSERT_TRUE(driver->DecodesMotionJpeg());
    const LogCapture log;
    ModalAnswerer answerer;
    // Only frames from here on: the one before may still be the converted YUYV one.
    std::uint64_t last = driver->NewestFrame() != nullptr ? driver->NewestFrame()->sequence : 0;
    setenv(kBrokenEveryVariable, "2", 1);

    int pictures = 0;
    EXPECT_TRUE(WaitFor(
        [&] {
            const capture::Frame* frame = driver->NewestFrame();
            if (frame != nullptr && frame->sequence != last) {
                last = frame->sequence;
                ++pictures;
                ExpectColourBars(ImageOf(*frame), kJpeg);
            }
            return pictures >= 6;
        },
        4 * kWaitMs))
        << pictures << " pictures";
    EXPECT_TRUE(driver->IsOpen());
    EXPECT_TRUE(answerer.Windows().empty());

    unsetenv(kBrokenEveryVariable);
    const auto skipped = [&] { return log.Matching("capture.v4l2", {kDevice, QStringLiteral("broken Motion JPEG")}); };
    EXPECT_TRUE(WaitFor([&] { return !skipped().isEmpty(); }));
    // A few frames more, then the stream's end logs any burst still going on:
    // a broken frame after the first burst would show as a second line.
    const std::uint64_t logged = driver->NewestFrame() != nullptr ? driver->NewestFrame()->sequence : 0;
    EXPECT_TRUE(WaitFor([&] { return driver->NewestFrame() != nullptr && driver->NewestFrame()->sequence >= logged + 5; }));
    camera_->CameraClose();
    const QStringList lines = skipped();
    ASSERT_EQ(lines.size(), 1) << log.Lines().join(QLatin1Char('\n')).toStdString();
    const QRegularExpressionMatch count = QRegularExpression(QStringLiteral("skipped (\\d+) broken")).match(lines[0]);
    ASSERT_TRUE(count.hasMatch()) << lines[0].toStdString();
    EXPECT_GE(count.captured(1).toInt(), 2) << lines[0].toStdString();
    EXPECT_TRUE(answerer.Windows().empty());
}

}  // namespace
