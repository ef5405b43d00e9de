/*
 * Implements the capture window: it creates the Qt view, passes each capture message through a
 * state check to its handler, and keeps the live picture current. HandleMessage wraps Answer in a
 * guard, and Answer first asks Accepts whether State() takes the message before it dispatches.
 * Pictures reach CaptureView through ShowNewestFrame, which is called by the preview timer, by the
 * driver's overlay callback, and after a mode change or the format dialog. The view converts a
 * frame once for each new sequence number and repaints from that copy. Disconnect stops the timer,
 * the overlay and the driver together; it runs before every connect and in the destructor.
 */
#include "capture/CaptureWindow.h"

#include <QImage>
#include <QLoggingCategory>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QWidget>
#include <algorithm>

#include "capture/CaptureLog.h"
#include "capture/CompressionDialog.h"
#include "capture/DriverTable.h"
#include "capture/PreviewPicture.h"
#include "capture/Vfw.h"
#include "capture/recording/Recording.h"
#include "text/CodePage.h"
#include "win/AccessibleRole.h"

namespace capture {

// Draws the newest frame at its natural size from the top-left corner, clipped.
class CaptureView final : public QWidget {
public:
    using QWidget::QWidget;

    void ShowFrame(const Frame& frame) {
        // The same frame is converted again only after a resize. After Clear, picture_ is null, so
        // even a frame numbered 0 is converted.
        if (frame.sequence == shownSequence_ && !picture_.isNull() && !resized_) return;
        shownSequence_ = frame.sequence;
        resized_ = false;
        // Converted once per frame, so that every repaint is a plain copy; only
        // the part the view can show, from its top-left corner.
        ConvertToPreview(frame, picture_, size());
        // Schedules a repaint rather than painting now; paintEvent copies from picture_.
        update();
    }
    void Clear() {
        // With shownSequence_ reset and the picture null, the next frame of any number is drawn.
        picture_ = QImage();
        shownSequence_ = 0;
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        // The picture may be smaller than the view. With a null picture this rectangle is empty,
        // and every exposed pixel is filled black.
        const QRect shown(QPoint(0, 0), picture_.size());
        // Black only where the picture is not, so no pixel is painted twice.
        for (const QRect& area : QRegion(event->rect()).subtracted(shown)) painter.fillRect(area, Qt::black);
        if (!picture_.isNull()) painter.drawImage(0, 0, picture_);
    }
    // A view grown since the frame was converted shows more of it at the next frame.
    void resizeEvent(QResizeEvent*) override { resized_ = true; }

private:
    QImage picture_;
    std::uint64_t shownSequence_ = 0;
    bool resized_ = false;
};

namespace {

// Read only by Create, so windows made before RefuseWindowCreation(true) are unaffected.
bool refuseCreation = false;

// A still picture is looked at once a second instead: what is uncovered is
// repainted from the converted picture at once, and a view grown meanwhile
// shows more of it within the second, at a thirtieth of the wake-ups.
constexpr int kStillPreviewIntervalMs = 1000;

int PreviewInterval(const CaptureDriver* driver, int intervalMs) {
    // A still driver is never polled more often than once a second: 66 ms becomes 1000 ms, while
    // 2000 ms stays 2000 ms. A moving driver, or no driver, keeps the interval asked for.
    return driver && driver->Still() ? std::max(intervalMs, kStillPreviewIntervalMs) : intervalMs;
}

// Only labels the guard's report; any message not listed is reported as "(unknown)".
const char* MessageName(UINT message) {
    switch (message) {
        case WM_CAP_DRIVER_CONNECT: return "WM_CAP_DRIVER_CONNECT";
        case WM_CAP_DRIVER_DISCONNECT: return "WM_CAP_DRIVER_DISCONNECT";
        case WM_CAP_FILE_SET_CAPTURE_FILEA: return "WM_CAP_FILE_SET_CAPTURE_FILEA";
        case WM_CAP_FILE_SAVEASA: return "WM_CAP_FILE_SAVEASA";
        case WM_CAP_FILE_SAVEDIBA: return "WM_CAP_FILE_SAVEDIBA";
        case WM_CAP_DLG_VIDEOFORMAT: return "WM_CAP_DLG_VIDEOFORMAT";
        case WM_CAP_DLG_VIDEOSOURCE: return "WM_CAP_DLG_VIDEOSOURCE";
        case WM_CAP_DLG_VIDEOCOMPRESSION: return "WM_CAP_DLG_VIDEOCOMPRESSION";
        case WM_CAP_SET_PREVIEW: return "WM_CAP_SET_PREVIEW";
        case WM_CAP_SET_OVERLAY: return "WM_CAP_SET_OVERLAY";
        case WM_CAP_SET_PREVIEWRATE: return "WM_CAP_SET_PREVIEWRATE";
        case WM_CAP_SEQUENCE: return "WM_CAP_SEQUENCE";
        case WM_CAP_SET_SEQUENCE_SETUP: return "WM_CAP_SET_SEQUENCE_SETUP";
        case WM_CAP_GET_SEQUENCE_SETUP: return "WM_CAP_GET_SEQUENCE_SETUP";
        default: return "(unknown)";
    }
}

// Messages refused while no driver is connected. The dialog and overlay handlers in Answer use
// driver_ without checking it, and CaptureSequence dereferences it, so this list is what keeps
// them off a null driver.
bool NeedsDriver(UINT message) {
    switch (message) {
        case WM_CAP_DRIVER_DISCONNECT:
        case WM_CAP_FILE_SAVEDIBA:
        case WM_CAP_SEQUENCE:
        case WM_CAP_SET_PREVIEW:
        case WM_CAP_SET_OVERLAY:
        case WM_CAP_DLG_VIDEOSOURCE:
        case WM_CAP_DLG_VIDEOFORMAT:
        case WM_CAP_DLG_VIDEOCOMPRESSION: return true;
        default: return false;
    }
}

// What would change a running recording's driver, frame size or file.
bool ChangesARecording(UINT message) {
    switch (message) {
        case WM_CAP_DRIVER_CONNECT:
        case WM_CAP_DRIVER_DISCONNECT:
        case WM_CAP_DLG_VIDEOFORMAT:
        case WM_CAP_FILE_SET_CAPTURE_FILEA:
        case WM_CAP_FILE_SAVEASA:
        // Listing WM_CAP_SEQUENCE here refuses a second sequence inside a running one.
        case WM_CAP_SEQUENCE: return true;
        default: return false;
    }
}

bool Accepts(CaptureState state, UINT message) {
    switch (state) {
        case CaptureState::NoDriver: return !NeedsDriver(message);
        case CaptureState::Connected:
        case CaptureState::Previewing:
        case CaptureState::Overlaying: return true;
        case CaptureState::Recording: return !ChangesARecording(message);
    }
    // Reached only for a value outside the enum, since the switch names every state.
    return false;
}

}  // namespace

void RefuseWindowCreation(bool refuse) { refuseCreation = refuse; }

HWND CaptureWindow::Create(const char* name, DWORD style, int x, int y, int width, int height, HWND parent, const Clock& clock) {
    // Checked before anything is allocated, so a refused creation leaves nothing behind.
    if (refuseCreation) return nullptr;
    win::Window* parentWindow = win::FromHandle(parent);
    // The parent must be a known window that has a widget, because the view becomes a child widget
    // of it.
    if (!parentWindow || !parentWindow->Widget()) return nullptr;
    auto* window = new CaptureWindow(clock);
    window->view_ = new CaptureView(parentWindow->Widget());
    window->view_->setGeometry(x, y, width, height);
    // Qt does not erase the background first; paintEvent covers every exposed pixel itself, either
    // black or picture.
    window->view_->setAttribute(Qt::WA_OpaquePaintEvent);
    // The window's name is what a screen reader calls the live picture.
    win::SetAccessibleRole(*window->view_, QAccessible::Graphic);
    if (name) window->view_->setAccessibleName(text::FromAnsi(name));
    if (style & WS_VISIBLE) {
        window->view_->raise();
        window->view_->show();
    }
    return window->Register(parent);
}

CaptureWindow::~CaptureWindow() {
    // The running recording is told before Disconnect closes the driver it records from.
    if (sequence_->running) sequence_->running->DriverGone();
    Disconnect();
    // view_ is a QPointer, so if the parent widget has already destroyed the view, this deletes
    // null.
    delete view_.data();
}

void CaptureWindow::Destroyed() { delete this; }

QWidget* CaptureWindow::Widget() const { return view_.data(); }

CaptureState CaptureWindow::State() const {
    // Recording outranks every other state, including a missing driver, because running is set
    // only inside WM_CAP_SEQUENCE whatever the display is doing.
    if (sequence_->running) return CaptureState::Recording;
    if (!driver_) return CaptureState::NoDriver;
    switch (display_) {
        case Display::Preview: return CaptureState::Previewing;
        case Display::Overlay: return CaptureState::Overlaying;
        case Display::None: break;
    }
    return CaptureState::Connected;
}

// A message that threw answers 0.
LRESULT CaptureWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT answer = FALSE;
    Guarded("capture message", MessageName(message), [&] { answer = Answer(message, wParam, lParam); });
    return answer;
}

LRESULT CaptureWindow::Answer(UINT message, WPARAM wParam, LPARAM lParam) {
    if (!Accepts(State(), message)) return FALSE;
    // lParam is read as a name for every message but used only by the three file messages, whose
    // null checks cover a zero lParam.
    const char* name = reinterpret_cast<const char*>(lParam);
    switch (message) {
        case WM_CAP_FILE_SAVEDIBA: return name && SaveFrameAsBitmap(name) ? TRUE : FALSE;
        case WM_CAP_FILE_SET_CAPTURE_FILEA: return name && SetCaptureFile(name) ? TRUE : FALSE;
        case WM_CAP_FILE_SAVEASA: return name && SaveCaptureFileAs(name) ? TRUE : FALSE;
        case WM_CAP_SEQUENCE: return CaptureSequence() ? TRUE : FALSE;
        case WM_CAP_SET_SEQUENCE_SETUP: return SetSequenceSetup(wParam, lParam) ? TRUE : FALSE;
        case WM_CAP_GET_SEQUENCE_SETUP: return GetSequenceSetup(wParam, lParam) ? TRUE : FALSE;
        case WM_CAP_DRIVER_CONNECT: return Connect(static_cast<int>(wParam)) ? TRUE : FALSE;
        case WM_CAP_DRIVER_DISCONNECT: Disconnect(); return TRUE;
        case WM_CAP_SET_PREVIEWRATE: return SetPreviewRate(static_cast<int>(wParam)) ? TRUE : FALSE;
        case WM_CAP_SET_PREVIEW: return SetPreview(wParam != 0) ? TRUE : FALSE;
        case WM_CAP_SET_OVERLAY: return SetOverlay(wParam != 0) ? TRUE : FALSE;
        case WM_CAP_DLG_VIDEOSOURCE: return driver_->ShowSourceDialog(view_) ? TRUE : FALSE;
        case WM_CAP_DLG_VIDEOFORMAT: {
            if (!driver_->ShowFormatDialog(view_)) return FALSE;
            // After a format change, the picture in the new format is drawn at once.
            ShowNewestFrame();
            return TRUE;
        }
        // Always TRUE, whether the dialog is accepted or cancelled.
        case WM_CAP_DLG_VIDEOCOMPRESSION: ShowCompressionDialog(view_, compression_, driver_->SendsMotionJpeg()); return TRUE;
        default: return FALSE;
    }
}

bool CaptureWindow::Connect(int index) {
    // Disconnecting first means a failed connect leaves no driver at all, not the old one.
    Disconnect();
    std::unique_ptr<CaptureDriver> driver = MakeDriver(index, clock_);
    // A driver that fails to open is discarded, and driver_ stays empty.
    if (!driver || !driver->Open()) return false;
    driver_ = std::move(driver);
    return true;
}

void CaptureWindow::Disconnect() {
    // The timer stops before the driver goes, so no tick can pump a closed driver.
    previewTimer_.Stop();
    display_ = Display::None;
    if (driver_) {
        driver_->StopOverlay();
        driver_->Close();
        driver_.reset();
    }
    if (view_) view_->Clear();
}

bool CaptureWindow::SetPreviewRate(int intervalMs) {
    // Zero or negative is refused. A new interval takes effect at once only while the timer runs;
    // otherwise it is used by the next SetPreview.
    if (intervalMs <= 0) return false;
    previewIntervalMs_ = intervalMs;
    if (previewTimer_.IsActive()) previewTimer_.Start(PreviewInterval(driver_.get(), previewIntervalMs_));
    return true;
}

bool CaptureWindow::SetPreview(bool on) {
    if (on) {
        // Preview and overlay exclude each other. This call acts only if an overlay is on.
        SetOverlay(false);
        display_ = Display::Preview;
        previewTimer_.Start(PreviewInterval(driver_.get(), previewIntervalMs_));
        // A frame is shown now instead of after the first tick.
        ShowNewestFrame();
    } else if (display_ == Display::Preview) {
        display_ = Display::None;
        previewTimer_.Stop();
    }
    return true;
}

bool CaptureWindow::SetOverlay(bool on) {
    if (!on) {
        if (display_ == Display::Overlay) {
            driver_->StopOverlay();
            display_ = Display::None;
        }
        return true;
    }
    // If the driver refuses the overlay, the display is unchanged and a running preview goes on.
    // Once it accepts, frames arrive through this callback, so the timer is stopped.
    if (!driver_->StartOverlay([this] { ShowNewestFrame(); })) return false;
    previewTimer_.Stop();
    display_ = Display::Overlay;
    ShowNewestFrame();
    return true;
}

void CaptureWindow::ShowNewestFrame() {
    if (!driver_ || !view_) return;
    // A camera gone leaves the last picture up: the window stays as it is.
    driver_->Pump();
    // Only the part of the frame that fits the view's current size is asked for.
    const Frame* frame = driver_->NewestFrameRegion(view_->width(), view_->height());
    if (frame && !frame->Empty()) view_->ShowFrame(*frame);
}

}  // namespace capture

HWND capCreateCaptureWindowA(const char* windowName, DWORD style, int x, int y, int width, int height, HWND parent, int) {
    // The last argument is ignored, and the window keeps time by the default FrameClock.
    return capture::CaptureWindow::Create(windowName, style, x, y, width, height, parent);
}
