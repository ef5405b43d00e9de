/*
 * Tests the capture window that capCreateCaptureWindowA builds under a form. Each test sends
 * capture messages through SendMessageA, then checks the answer, the window's state and driver,
 * and the pixels grabbed from its view widget. SetUp saves a test picture into a temporary
 * directory and sets a driver table whose slots 0 to 3 are none, pattern, that picture and a
 * missing picture. It then makes the form and a visible 320 by 240 capture window on it. Dialogs
 * are answered by ModalAnswerer, log lines are read through LogCapture, and repaints that come
 * later are awaited with WaitFor.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QWidget>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "capture/CaptureWindow.h"
#include "capture/Guard.h"
#include "capture/Vfw.h"
#include "capture/drivers/PatternDriver.h"
#include "support/DriversSetting.h"
#include "support/LogCapture.h"
#include "support/ModalAnswerer.h"
#include "support/Wait.h"
#include "vcl/Forms.h"

namespace {

// Slot numbers in the order of the table that SetUp writes. kMissingImage names gone.png, which is
// never saved, so connecting to it fails.
constexpr int kNone = 0;
constexpr int kPattern = 1;
constexpr int kImage = 2;
constexpr int kMissingImage = 3;

// A picture with a different colour in every pixel, so that any shift, flip,
// scaling or channel swap shows.
QImage TestPicture() {
    // At 37 by 23, x * 6 reaches at most 216 and y * 11 at most 242, so red and green alone tell
    // every pixel apart. For example, (36, 22) is qRgb(216, 242, 318 % 256 = 62).
    QImage image(37, 23, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(x * 6, y * 11, (x * 7 + y * 3) % 256));
    return image;
}

// A bare form with one capture window below it, and a driver table of
// none, pattern, a still image and a missing image.
class CaptureWindowTest : public testing::Test {
protected:
    // The picture must be on disk and the table set before the capture window exists, because the
    // tests connect to slots that point at that file.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        imagePath_ = dir_.filePath(QStringLiteral("still.png"));
        ASSERT_TRUE(TestPicture().save(imagePath_));
        // Commas separate the slots, so the table reads none, pattern, this picture, and gone.png
        // in the same directory.
        const std::string table = "none,pattern,image:" + imagePath_.toStdString() + ",image:" + dir_.filePath("gone.png").toStdString();
        DriversSetting::Set(table);

        form_ = std::make_unique<TForm>(nullptr);
        // A visible child of the form's handle at the origin. Pixel positions in the tests below
        // assume this 320 by 240 size.
        capture_ = capCreateCaptureWindowA("Capture", WS_CHILD | WS_VISIBLE, 0, 0, 320, 240, form_->Handle(), 0);
        ASSERT_TRUE(IsWindow(capture_));
    }

    // Only the form is released here; the capture window is a child of its handle.
    void TearDown() override { form_.reset(); }

    // lParam is always 0 here, so messages that carry a pointer or struct call SendMessageA
    // directly.
    LRESULT Send(UINT message, WPARAM wParam = 0) { return SendMessageA(capture_, message, wParam, 0); }
    // Maps the handle back to its CaptureWindow object through win::FromHandle; the cast assumes
    // capture_ is a capture window.
    capture::CaptureWindow* Window() const { return static_cast<capture::CaptureWindow*>(win::FromHandle(capture_)); }
    QWidget* View() const { return Window()->Widget(); }
    // Converting to RGB32 lets pixel() be compared straight against qRgb values.
    QImage Grab() const { return View()->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    DriversSetting drivers_;
    QTemporaryDir dir_;
    QString imagePath_;
    std::unique_ptr<TForm> form_;
    HWND capture_ = nullptr;
};

// Creation is refused for a null parent, for a handle whose window is gone, and under a live form
// while RefuseWindowCreation(true) is in force.
TEST_F(CaptureWindowTest, IsMadeOnlyBelowALiveWindow) {
    EXPECT_EQ(capCreateCaptureWindowA("Capture", WS_CHILD, 0, 0, 10, 10, nullptr, 0), nullptr);
    TForm other(nullptr);
    const HWND dead = other.Handle();
    other.DestroyHandle();
    EXPECT_EQ(capCreateCaptureWindowA("Capture", WS_CHILD, 0, 0, 10, 10, dead, 0), nullptr);

    // The fixture's window, made before the refusal, keeps the geometry it was asked for.
    EXPECT_EQ(View()->geometry(), QRect(0, 0, 320, 240));
    capture::RefuseWindowCreation(true);
    EXPECT_EQ(capCreateCaptureWindowA("Capture", WS_CHILD, 0, 0, 10, 10, form_->Handle(), 0), nullptr);
    // The switch is a free function rather than a call on one window, so it is turned back off
    // before other creations run.
    capture::RefuseWindowCreation(false);
}

// The cases run in order on one window. A failed connect after a good one, such as "none" after
// "pattern", must also leave Driver() null, and "pattern again" shows a later connect still works.
TEST_F(CaptureWindowTest, ConnectAnswersWhetherADriverIsThere) {
    const struct {
        const char* what;
        int index;
        bool connects;
        // clang-format off
    } cases[] = {
        {"pattern", kPattern, true},        {"none", kNone, false},          {"still image", kImage, true},
        {"missing image", kMissingImage, false}, {"empty slot", 9, false}, {"past the table", 10, false},
        {"pattern again", kPattern, true},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A nonzero answer means connected.
        EXPECT_EQ(Send(WM_CAP_DRIVER_CONNECT, static_cast<WPARAM>(c.index)) != 0, c.connects);
        EXPECT_EQ(Window()->Driver() != nullptr, c.connects);
    }
}

// The still image is drawn at its own size at the top-left corner. Every pixel inside the picture
// must match the file exactly.
TEST_F(CaptureWindowTest, ImageDriverShowsThatExactPictureFromTheTopLeft) {
    ASSERT_NE(Send(WM_CAP_DRIVER_CONNECT, kImage), 0);
    EXPECT_NE(Send(WM_CAP_SET_PREVIEWRATE, 66), 0);
    EXPECT_NE(Send(WM_CAP_SET_PREVIEW, TRUE), 0);

    const QImage expected = TestPicture();
    const QImage shown = Grab();
    ASSERT_EQ(shown.size(), QSize(320, 240));
    // All mismatches are counted, but only the first three get their own failure line, to keep the
    // output short.
    int wrong = 0;
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
            if (shown.pixel(x, y) != expected.pixel(x, y) && ++wrong <= 3)
                ADD_FAILURE() << "pixel " << x << "," << y << ": shown " << std::hex << shown.pixel(x, y) << ", file "
                              << expected.pixel(x, y);
    EXPECT_EQ(wrong, 0);
    // Natural size: nothing is stretched past the picture's own edge.
    EXPECT_EQ(shown.pixel(expected.width(), 0), qRgb(0, 0, 0));
    EXPECT_EQ(shown.pixel(0, expected.height()), qRgb(0, 0, 0));
}

// A frame larger than the view: the view shows its top-left corner, pixel for
// pixel, and shows more of it once the view grows.
TEST_F(CaptureWindowTest, AFrameLargerThanTheViewShowsItsTopLeftAndMoreOnceTheViewGrows) {
    // Red and green repeat every 256 pixels, and blue records which 256 block the pixel lies in.
    // For example, (300, 10) is qRgb(44, 10, 128).
    QImage big(500, 300, QImage::Format_RGB32);
    for (int y = 0; y < big.height(); ++y)
        for (int x = 0; x < big.width(); ++x) big.setPixel(x, y, qRgb(x % 256, y % 256, (x / 256) * 128 + (y / 256) * 64));
    const QString path = dir_.filePath(QStringLiteral("big.png"));
    ASSERT_TRUE(big.save(path));
    // The table is replaced by a single entry, so slot 0 is the big picture.
    DriversSetting::Set("image:" + path.toStdString());
    ASSERT_NE(Send(WM_CAP_DRIVER_CONNECT, 0), 0);
    EXPECT_NE(Send(WM_CAP_SET_PREVIEWRATE, 30), 0);
    EXPECT_NE(Send(WM_CAP_SET_PREVIEW, TRUE), 0);
    // The view grows from smaller than the picture to larger than it in both directions. Only 560
    // by 320 leaves black strips to the right and below.
    for (const QSize view : {QSize(320, 240), QSize(420, 280), QSize(560, 320)}) {
        SCOPED_TRACE(testing::Message() << view.width() << "x" << view.height());
        View()->resize(view);
        // For example, 420 by 280 stays 420 by 280, the whole view, while 560 by 320 is cut down
        // to the picture's 500 by 300.
        const QSize picture = view.boundedTo(big.size());
        // A resize shows on a later frame. The test waits until the far corner of the visible part
        // matches before comparing the whole area.
        ASSERT_TRUE(WaitFor([&] {
            return Grab().pixel(picture.width() - 1, picture.height() - 1) == big.pixel(picture.width() - 1, picture.height() - 1);
        }));
        const QImage shown = Grab();
        ASSERT_EQ(shown.size(), view);
        EXPECT_EQ(shown.copy(QRect(QPoint(0, 0), picture)), big.copy(QRect(QPoint(0, 0), picture)));
        // The black-edge checks run only when the picture ends inside the view.
        if (picture.width() < view.width()) {
            EXPECT_EQ(shown.pixel(picture.width(), 0), qRgb(0, 0, 0));
        }
        if (picture.height() < view.height()) {
            EXPECT_EQ(shown.pixel(0, picture.height()), qRgb(0, 0, 0));
        }
    }
}

// Without a driver, even setting the preview rate answers 0.
TEST_F(CaptureWindowTest, PreviewAndOverlayNeedADriverAndOverlayNeedsALiveSource) {
    EXPECT_EQ(Send(WM_CAP_SET_PREVIEW, TRUE), 0);
    EXPECT_EQ(Send(WM_CAP_SET_OVERLAY, TRUE), 0);
    EXPECT_EQ(Send(WM_CAP_SET_PREVIEWRATE, 0), 0);

    ASSERT_NE(Send(WM_CAP_DRIVER_CONNECT, kPattern), 0);
    EXPECT_NE(Send(WM_CAP_SET_OVERLAY, TRUE), 0);
    // Overlay draws the pattern straight away, with no wait.
    EXPECT_EQ(Grab().pixel(5, 5), qRgb(255, 255, 255)) << "the first colour bar is white";
    EXPECT_NE(Send(WM_CAP_SET_OVERLAY, FALSE), 0);

    // The still-image driver accepts preview but refuses overlay.
    ASSERT_NE(Send(WM_CAP_DRIVER_CONNECT, kImage), 0);
    EXPECT_EQ(Send(WM_CAP_SET_OVERLAY, TRUE), 0);
    EXPECT_NE(Send(WM_CAP_SET_PREVIEW, TRUE), 0);
}

// Each message opens at most one dialog. The table lists which driver offers which dialog; a null
// title means no dialog and an answer of 0.
TEST_F(CaptureWindowTest, DialogsOpenOnlyWhereTheDriverHasThem) {
    const struct {
        const char* what;
        int index;  // -1: not connected
        UINT message;
        const char* title;  // null: no dialog, answer zero
    } cases[] = {
        {"source, no driver", -1, WM_CAP_DLG_VIDEOSOURCE, nullptr},
        {"format, no driver", -1, WM_CAP_DLG_VIDEOFORMAT, nullptr},
        {"compression, no driver", -1, WM_CAP_DLG_VIDEOCOMPRESSION, nullptr},
        {"source, pattern", kPattern, WM_CAP_DLG_VIDEOSOURCE, "Video Source"},
        {"format, pattern", kPattern, WM_CAP_DLG_VIDEOFORMAT, "Video Format"},
        {"compression, pattern", kPattern, WM_CAP_DLG_VIDEOCOMPRESSION, "Video Compression"},
        {"source, still image", kImage, WM_CAP_DLG_VIDEOSOURCE, nullptr},
        {"format, still image", kImage, WM_CAP_DLG_VIDEOFORMAT, nullptr},
        {"compression, still image", kImage, WM_CAP_DLG_VIDEOCOMPRESSION, "Video Compression"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The disconnect's answer is ignored because it is 0 when nothing is connected, as
        // DisconnectStopsEverything checks.
        if (c.index < 0) Send(WM_CAP_DRIVER_DISCONNECT);
        else ASSERT_NE(Send(WM_CAP_DRIVER_CONNECT, static_cast<WPARAM>(c.index)), 0);
        // A fresh answerer for each case, so Windows() lists only the modal windows this message
        // opened.
        ModalAnswerer answerer;
        const LRESULT answer = Send(c.message);
        if (!c.title) {
            EXPECT_EQ(answer, 0);
            EXPECT_TRUE(answerer.Windows().empty());
        } else {
            EXPECT_NE(answer, 0);
            ASSERT_EQ(answerer.Windows().size(), 1u);
            EXPECT_EQ(answerer.Windows()[0].title, QString::fromLatin1(c.title));
        }
    }
}

// Moving the slider in the source dialog changes the picture at once, and Cancel brings the old
// brightness back.
TEST_F(CaptureWindowTest, SourceDialogCancelPutsTheBrightnessBack) {
    ASSERT_NE(Send(WM_CAP_DRIVER_CONNECT, kPattern), 0);
    auto* driver = dynamic_cast<capture::PatternDriver*>(Window()->Driver());
    ASSERT_NE(driver, nullptr);
    driver->SetMoving(false);  // a still picture: only the dialog changes it
    // The preview rate's answer is not checked; only the preview itself must start.
    Send(WM_CAP_SET_PREVIEWRATE, 10);
    ASSERT_NE(Send(WM_CAP_SET_PREVIEW, TRUE), 0);
    const QRgb before = Grab().pixel(5, 5);
    ASSERT_EQ(before, qRgb(255, 255, 255));

    int frameDuring = -1;
    QRgb pictureDuring = 0;
    // The callback runs while the dialog is modal, inside the Send of WM_CAP_DLG_VIDEOSOURCE
    // below.
    ModalAnswerer answerer([&](QWidget* dialog) {
        auto* slider = dialog->findChild<QSlider*>(QStringLiteral("brightness"));
        auto* cancel = dialog->findChild<QPushButton*>(QStringLiteral("cancel"));
        if (!slider || !cancel) return;  // the answerer closes it; the checks below fail
        // From white at 255, a brightness of -60 gives 195, which the checks after the dialog
        // expect.
        slider->setValue(-60);
        // Pump makes the driver produce a frame now, so NewestFrame reflects the slider before the
        // dialog closes.
        ASSERT_TRUE(driver->Pump());
        frameDuring = driver->NewestFrame()->bgr[0];
        // Asking for the preview again draws the newest frame now, without a
        // nested event loop under the answerer.
        Send(WM_CAP_SET_PREVIEW, TRUE);
        pictureDuring = Grab().pixel(5, 5);
        // Cancel must put Brightness() back to 0, as checked after Send returns.
        cancel->click();
    });
    EXPECT_NE(Send(WM_CAP_DLG_VIDEOSOURCE), 0);
    ASSERT_EQ(answerer.Windows().size(), 1u);

    EXPECT_EQ(frameDuring, 195) << "the slider applies at once";
    EXPECT_EQ(pictureDuring, qRgb(195, 195, 195)) << "the picture shows the new brightness";
    EXPECT_EQ(driver->Brightness(), 0);
    ASSERT_TRUE(driver->Pump());
    EXPECT_EQ(driver->NewestFrame()->bgr[0], 255);
    // The preview redraws on its own timer, so the return to white is awaited rather than grabbed
    // at once.
    EXPECT_TRUE(WaitFor([&] { return Grab().pixel(5, 5) == before; })) << "the preview shows the old brightness again";
}

TEST_F(CaptureWindowTest, FormatDialogChangeShowsAtOnce) {
    ASSERT_NE(Send(WM_CAP_DRIVER_CONNECT, kPattern), 0);
    auto* driver = dynamic_cast<capture::PatternDriver*>(Window()->Driver());
    ASSERT_NE(driver, nullptr);
    driver->SetMoving(false);
    // No WaitFor follows, so the first preview frame must be drawn by the time the message
    // returns.
    ASSERT_NE(Send(WM_CAP_SET_PREVIEW, TRUE), 0);
    // 320 wide: eight bars of 40; the fifth (magenta) at x = 170, the third (cyan) at x = 85.
    const QRgb magenta = qRgb(255, 0, 255);
    QImage shown = Grab();
    ASSERT_EQ(shown.pixel(170, 5), magenta);
    ASSERT_EQ(shown.pixel(85, 5), qRgb(0, 255, 255));

    ModalAnswerer answerer([](QWidget* dialog) {
        auto* ok = dialog->findChild<QPushButton*>(QStringLiteral("ok"));
        auto* sizes = dialog->findChild<QComboBox*>(QStringLiteral("frameSize"));
        if (!ok || !sizes) return;
        // Picks the smallest frame size from the dialog's combo box; the other case answers by
        // clicking Cancel instead.
        sizes->setCurrentIndex(0);  // 160 x 120
        ok->click();
    });
    EXPECT_NE(Send(WM_CAP_DLG_VIDEOFORMAT), 0);
    ASSERT_EQ(answerer.Windows().size(), 1u);
    // The new size must already be in the driver's newest frame when the dialog returns.
    ASSERT_NE(driver->NewestFrame(), nullptr);
    EXPECT_EQ(driver->NewestFrame()->width, 160);
    // 160 wide: bars of 20, the fifth at x = 85; past x = 160 and y = 120 only background.
    shown = Grab();
    EXPECT_EQ(shown.pixel(5, 5), qRgb(255, 255, 255));
    EXPECT_EQ(shown.pixel(85, 5), magenta);
    EXPECT_EQ(shown.pixel(170, 5), qRgb(0, 0, 0));
    EXPECT_EQ(shown.pixel(5, 125), qRgb(0, 0, 0));
}

// After a disconnect the window refuses preview and overlay, shows black, and accepts a new
// connect.
TEST_F(CaptureWindowTest, DisconnectStopsEverything) {
    ASSERT_NE(Send(WM_CAP_DRIVER_CONNECT, kPattern), 0);
    ASSERT_NE(Send(WM_CAP_SET_PREVIEW, TRUE), 0);
    ASSERT_EQ(Grab().pixel(5, 5), qRgb(255, 255, 255));

    EXPECT_NE(Send(WM_CAP_DRIVER_DISCONNECT), 0);
    EXPECT_EQ(Window()->Driver(), nullptr);
    EXPECT_EQ(Send(WM_CAP_SET_PREVIEW, TRUE), 0);
    EXPECT_EQ(Send(WM_CAP_SET_OVERLAY, TRUE), 0);
    // The last picture must not stay on the view once the driver is gone.
    EXPECT_EQ(Grab().pixel(5, 5), qRgb(0, 0, 0)) << "no picture without a driver";
    EXPECT_EQ(Send(WM_CAP_DRIVER_DISCONNECT), 0) << "nothing left to disconnect";
    // A reconnect works as the first connect did.
    EXPECT_NE(Send(WM_CAP_DRIVER_CONNECT, kImage), 0);
}

// Every state against every message that a state decides: the answer, the
// state after it, and what it did. A recording refuses what would change its
// driver, frame size or file, and goes on.
TEST_F(CaptureWindowTest, EachStateDecidesEachMessage) {
    using State = capture::CaptureState;
    // clip is the capture file set on each row's window. other, copy and snap are the names that
    // the capture-file, save-as and snapshot messages send. The c_str pointers stay valid because
    // these strings outlive the loop.
    const std::string clip = dir_.filePath(QStringLiteral("clip.avi")).toStdString();
    const std::string other = dir_.filePath(QStringLiteral("other.avi")).toStdString();
    const std::string copy = dir_.filePath(QStringLiteral("copy.avi")).toStdString();
    const std::string snap = dir_.filePath(QStringLiteral("snap.bmp")).toStdString();
    const LPARAM clipName = reinterpret_cast<LPARAM>(other.c_str());
    const LPARAM copyName = reinterpret_cast<LPARAM>(copy.c_str());
    const LPARAM snapName = reinterpret_cast<LPARAM>(snap.c_str());
    const struct Message {
        const char* name;
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    } connect{"connect", WM_CAP_DRIVER_CONNECT, kImage, 0}, disconnect{"disconnect", WM_CAP_DRIVER_DISCONNECT, 0, 0},
        preview{"preview", WM_CAP_SET_PREVIEW, TRUE, 0}, overlay{"overlay", WM_CAP_SET_OVERLAY, TRUE, 0},
        format{"format dialog", WM_CAP_DLG_VIDEOFORMAT, 0, 0}, sequence{"sequence", WM_CAP_SEQUENCE, 0, 0},
        captureFile{"capture file", WM_CAP_FILE_SET_CAPTURE_FILEA, 0, clipName}, saveAs{"save as", WM_CAP_FILE_SAVEASA, 0, copyName},
        snapshot{"snapshot", WM_CAP_FILE_SAVEDIBA, 0, snapName};
    // One expectation: from this state, this message must give this answer and leave this state.
    const struct Row {
        State state;
        Message message;
        LRESULT answer;
        State after;  // Recording: while the recording still runs
        // clang-format off
    } rows[] = {
        {State::NoDriver, connect, TRUE, State::Connected},
        {State::NoDriver, disconnect, FALSE, State::NoDriver},
        {State::NoDriver, preview, FALSE, State::NoDriver},
        {State::NoDriver, overlay, FALSE, State::NoDriver},
        {State::NoDriver, format, FALSE, State::NoDriver},
        {State::NoDriver, sequence, FALSE, State::NoDriver},
        {State::NoDriver, captureFile, TRUE, State::NoDriver},
        {State::NoDriver, saveAs, TRUE, State::NoDriver},
        {State::NoDriver, snapshot, FALSE, State::NoDriver},
        {State::Connected, connect, TRUE, State::Connected},
        {State::Connected, disconnect, TRUE, State::NoDriver},
        {State::Connected, preview, TRUE, State::Previewing},
        {State::Connected, overlay, TRUE, State::Overlaying},
        {State::Connected, format, TRUE, State::Connected},
        {State::Connected, sequence, TRUE, State::Connected},
        {State::Connected, captureFile, TRUE, State::Connected},
        {State::Connected, saveAs, TRUE, State::Connected},
        {State::Connected, snapshot, TRUE, State::Connected},
        {State::Previewing, connect, TRUE, State::Connected},
        {State::Previewing, disconnect, TRUE, State::NoDriver},
        {State::Previewing, preview, TRUE, State::Previewing},
        {State::Previewing, overlay, TRUE, State::Overlaying},
        {State::Previewing, format, TRUE, State::Previewing},
        {State::Previewing, sequence, TRUE, State::Previewing},
        {State::Previewing, captureFile, TRUE, State::Previewing},
        {State::Previewing, saveAs, TRUE, State::Previewing},
        {State::Previewing, snapshot, TRUE, State::Previewing},
        {State::Overlaying, connect, TRUE, State::Connected},
        {State::Overlaying, disconnect, TRUE, State::NoDriver},
        {State::Overlaying, preview, TRUE, State::Previewing},
        {State::Overlaying, overlay, TRUE, State::Overlaying},
        {State::Overlaying, format, TRUE, State::Overlaying},
        {State::Overlaying, sequence, TRUE, State::Overlaying},
        {State::Overlaying, captureFile, TRUE, State::Overlaying},
        {State::Overlaying, saveAs, TRUE, State::Overlaying},
        {State::Overlaying, snapshot, TRUE, State::Overlaying},
        {State::Recording, connect, FALSE, State::Recording},
        {State::Recording, disconnect, FALSE, State::Recording},
        {State::Recording, preview, TRUE, State::Recording},
        {State::Recording, overlay, TRUE, State::Recording},
        {State::Recording, format, FALSE, State::Recording},
        {State::Recording, sequence, FALSE, State::Recording},
        {State::Recording, captureFile, FALSE, State::Recording},
        {State::Recording, saveAs, FALSE, State::Recording},
        {State::Recording, snapshot, TRUE, State::Recording},
    };
    // clang-format on
    const char* const stateNames[] = {"no driver", "connected", "previewing", "overlaying", "recording"};
    // Ends the recording that the next sequence starts as soon as it runs.
    const auto pressEscape = [this] {
        QCoreApplication::postEvent(View(), new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(stateNames[static_cast<int>(row.state)]) + ", " + row.message.name);
        // Every row starts from a new window, so no row's state carries into the next.
        DestroyWindow(capture_);
        // Files from earlier rows are removed, so the existence checks below reflect only this
        // row's message.
        for (const std::string& file : {clip, other, copy, snap}) QFile::remove(QString::fromStdString(file));
        capture_ = capCreateCaptureWindowA("Capture", WS_CHILD | WS_VISIBLE, 0, 0, 320, 240, form_->Handle(), 0);
        // The capture file is set to clip before any driver is connected, and the rows show that a
        // capture file can be named even with no driver.
        ASSERT_EQ(SendMessageA(capture_, WM_CAP_FILE_SET_CAPTURE_FILEA, 0, reinterpret_cast<LPARAM>(clip.c_str())), TRUE);
        {
            QFile earlier(QString::fromStdString(clip));
            ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
            // Gives save-as an existing recording to copy in rows that never record.
            earlier.write("an earlier recording");
        }
        // A time limit only in case a press goes astray.
        CAPTUREPARMS parms;
        parms.fLimitEnabled = TRUE;
        // A limit of 2 ends a sequence that an Escape press misses, so a row cannot hang.
        parms.wTimeLimit = 2;
        ASSERT_EQ(SendMessageA(capture_, WM_CAP_SET_SEQUENCE_SETUP, sizeof parms, reinterpret_cast<LPARAM>(&parms)), TRUE);
        if (row.state != State::NoDriver) {
            ASSERT_NE(Send(WM_CAP_DRIVER_CONNECT, kPattern), 0);
        }
        // A recording is started from previewing.
        if (row.state == State::Previewing || row.state == State::Recording) {
            ASSERT_NE(Send(WM_CAP_SET_PREVIEW, TRUE), 0);
        }
        if (row.state == State::Overlaying) {
            ASSERT_NE(Send(WM_CAP_SET_OVERLAY, TRUE), 0);
        }

        ModalAnswerer answerer;
        LRESULT answer = -1;
        State after = State::NoDriver;
        // Kept so the recording rows can check that the message did not swap the driver.
        const capture::CaptureDriver* driverBefore = Window()->Driver();
        const capture::CaptureDriver* driverAfter = nullptr;
        const auto send = [&] {
            // In non-recording rows a sequence would record until stopped, so Escape is queued
            // first to end it.
            if (row.message.message == WM_CAP_SEQUENCE && row.state != State::Recording) pressEscape();
            answer = SendMessageA(capture_, row.message.message, row.message.wParam, row.message.lParam);
            after = Window()->State();
            driverAfter = Window()->Driver();
        };
        // A zero-delay timer fires inside the event loop that WM_CAP_SEQUENCE runs. The row's
        // message is therefore sent while recording, then Escape ends the recording.
        if (row.state == State::Recording) {
            State during = State::NoDriver;
            QTimer::singleShot(0, [&] {
                during = Window()->State();
                send();
                pressEscape();
            });
            // The outer sequence must still answer TRUE after the message sent during it.
            EXPECT_EQ(Send(WM_CAP_SEQUENCE), TRUE) << "the recording ended with its file complete";
            EXPECT_EQ(during, State::Recording);
            EXPECT_EQ(driverAfter, driverBefore) << "the recording kept its driver";
            EXPECT_NE(dynamic_cast<const capture::PatternDriver*>(driverAfter), nullptr) << "the recording kept its driver";
            // Once Escape has ended the recording, the window has left Recording.
            EXPECT_NE(Window()->State(), State::Recording);
        } else {
            ASSERT_EQ(Window()->State(), row.state);
            send();
        }
        EXPECT_EQ(answer, row.answer);
        // Comparing names rather than enum values makes a failure read as state names.
        EXPECT_EQ(stateNames[static_cast<int>(after)], stateNames[static_cast<int>(row.after)]);
        // Only an accepted format message opens a dialog; every other message, and a refused
        // format message, must open none.
        const std::size_t dialogs = row.message.message == WM_CAP_DLG_VIDEOFORMAT && answer ? 1 : 0;
        EXPECT_EQ(answerer.Windows().size(), dialogs);
        // Save-as and snapshot must write their file exactly when they answer nonzero.
        const bool written = answer != 0;
        if (row.message.message == WM_CAP_FILE_SAVEASA) {
            EXPECT_EQ(QFile::exists(QString::fromStdString(copy)), written);
        }
        if (row.message.message == WM_CAP_FILE_SAVEDIBA) {
            EXPECT_EQ(QFile::exists(QString::fromStdString(snap)), written);
        }
    }
}

// A name whose bytes are no text of code page 950 names no file: each file
// message answers 0, writes nothing and says why in the log.
TEST_F(CaptureWindowTest, AFileNameTheCodePageCannotConvertAnswersZeroAndIsLogged) {
    ASSERT_NE(Send(WM_CAP_DRIVER_CONNECT, kPattern), 0);
    const std::string good = dir_.filePath(QStringLiteral("clip.avi")).toStdString();
    // This name holds the byte that the comment above describes.
    const std::string bad = dir_.path().toStdString() + "/ab\xFF.bmp";
    const struct {
        const char* what;
        UINT message;
        const std::string& name;
    } cases[] = {
        {"WM_CAP_FILE_SAVEDIBA", WM_CAP_FILE_SAVEDIBA, bad},
        {"WM_CAP_FILE_SET_CAPTURE_FILEA", WM_CAP_FILE_SET_CAPTURE_FILEA, bad},
        {"WM_CAP_FILE_SAVEASA", WM_CAP_FILE_SAVEASA, bad},
    };
    // A good capture file is set and written first, so save-as has a real source and a refused
    // name can be seen to leave it unchanged.
    ASSERT_EQ(SendMessageA(capture_, WM_CAP_FILE_SET_CAPTURE_FILEA, 0, reinterpret_cast<LPARAM>(good.c_str())), TRUE);
    {
        QFile clip(QString::fromStdString(good));
        ASSERT_TRUE(clip.open(QIODevice::WriteOnly));
        clip.write("a recording to copy");
    }
    // Listing the directory before and after shows that no refused message created a file.
    const QStringList before = QDir(dir_.path()).entryList(QDir::Files);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        EXPECT_EQ(SendMessageA(capture_, c.message, 0, reinterpret_cast<LPARAM>(c.name.c_str())), FALSE);
        // Exactly one line in the capture.window category must name both the message and the code
        // page.
        EXPECT_EQ(log.Matching("capture.window", {c.what, "code page 950"}).size(), 1) << log.Lines().join('\n').toStdString();
    }
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), before);
    // The capture file is still the good one: a refused name changed nothing.
    EXPECT_EQ(SendMessageA(capture_, WM_CAP_FILE_SAVEASA, 0, reinterpret_cast<LPARAM>(dir_.filePath("copy.avi").toStdString().c_str())),
              TRUE);
}

// The capture library's timers pass the same guard as its messages: a tick that
// throws is a line in the log, the event loop never sees the exception, and the
// timer ticks on.
TEST(GuardedTimerTest, ATickThatThrowsIsLoggedAndTheTimerTicksOn) {
    // Each tick counts itself and then throws.
    int ticks = 0;
    capture::GuardedTimer timer("preview", [&] {
        ++ticks;
        throw std::runtime_error("no memory left");
    });
    // Made before Start, so it sees the line of every tick.
    const LogCapture log;
    timer.Start(1);
    ASSERT_TRUE(WaitFor([&] { return ticks >= 2; }));
    // Stopping before the count keeps ticks from changing while it is compared.
    timer.Stop();
    // One log line per tick, each naming the timer, its label and the exception text.
    EXPECT_EQ(log.Matching("capture.window", {"capture timer", "preview", "no memory left"}).size(), ticks);
}

TEST_F(CaptureWindowTest, DestroyWindowFreesItAndItsView) {
    ASSERT_NE(Send(WM_CAP_DRIVER_CONNECT, kPattern), 0);
    ASSERT_NE(Send(WM_CAP_SET_OVERLAY, TRUE), 0);
    // A QPointer turns null when its widget is deleted, so it shows whether the view was freed.
    const QPointer<QWidget> view = View();
    EXPECT_EQ(DestroyWindow(capture_), TRUE);
    EXPECT_FALSE(IsWindow(capture_));
    EXPECT_TRUE(view.isNull());
    // Once the window is gone its handle answers messages with 0, and a second DestroyWindow
    // fails.
    EXPECT_EQ(SendMessageA(capture_, WM_CAP_SET_PREVIEW, TRUE, 0), 0);
    EXPECT_EQ(DestroyWindow(capture_), FALSE);
    // Overlay ticks after the window went must find nothing to draw into.
    QApplication::processEvents();
}

// Destroying the form's handle takes the capture window and its view with it.
TEST_F(CaptureWindowTest, GoesWithItsParentsWindow) {
    ASSERT_NE(Send(WM_CAP_DRIVER_CONNECT, kPattern), 0);
    ASSERT_NE(Send(WM_CAP_SET_PREVIEW, TRUE), 0);
    const QPointer<QWidget> view = View();
    form_->DestroyHandle();
    EXPECT_FALSE(IsWindow(capture_));
    EXPECT_TRUE(view.isNull());
}

}  // namespace
