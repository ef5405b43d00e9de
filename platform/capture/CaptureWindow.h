#pragma once

#include <QPointer>
#include <algorithm>
#include <memory>
#include <string>

#include "capture/CaptureDriver.h"
#include "capture/CaptureSettings.h"
#include "capture/Clock.h"
#include "capture/Guard.h"
#include "capture/Vfw.h"
#include "capture/recording/SlotFiller.h"
#include "win/Window.h"

namespace capture {

class CaptureView;
class Recording;

// For tests of callers: while set, capCreateCaptureWindowA makes no window and answers zero.
void RefuseWindowCreation(bool refuse);

// What a capture window is doing. Each state decides every capture message
// (Accepts in CaptureWindow.cpp); a message a state does not take answers 0 and
// changes nothing.
//
// - NoDriver: only connect and the settings (preview rate, capture file, save
//   as, sequence setup) are taken.
// - Connected, Previewing, Overlaying: a driver is connected; every message is
//   taken, and its handler answers for what the driver can do.
// - Recording (inside WM_CAP_SEQUENCE, whatever the display does): connect,
//   disconnect, the format dialog, a new capture file, save as and a second
//   sequence are refused, so that a recording never changes its driver, its
//   frame size or its file midway. The recording ends by its own settings (time
//   limit, abort key or button), when the device goes, or when DestroyWindow
//   takes the window, and each of these leaves its file complete. The preview,
//   the overlay, snapshots and the other dialogs go on; settings changed now
//   count from the next recording.
enum class CaptureState { NoDriver, Connected, Previewing, Overlaying, Recording };

// The capture window: a child window that connects a driver, draws its live
// picture and answers the capture messages. It lives from
// capCreateCaptureWindowA until DestroyWindow, which frees it and its driver.
class CaptureWindow final : public win::Window {
public:
    // clock: what its drivers and recordings keep time by; it must outlive the window.
    static HWND Create(const char* name, DWORD style, int x, int y, int width, int height, HWND parent, const Clock& clock = FrameClock());

    CaptureState State() const;

    QWidget* Widget() const override;
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

    CaptureDriver* Driver() const { return driver_.get(); }
    const CompressionSettings& Compression() const { return compression_; }
    // Of the last recording: time slots written; frames the driver delivered
    // that the file lacks because the program fell behind; slots that hold the
    // frame before again, for that reason or because no new frame came in time.
    DWORD FramesCaptured() const { return Clamped(sequence_->last.written); }
    DWORD FramesDropped() const { return Clamped(sequence_->last.lost); }
    DWORD FramesRepeated() const { return Clamped(sequence_->last.repeated); }

protected:
    void Destroyed() override;

private:
    static DWORD Clamped(std::int64_t n) { return static_cast<DWORD>(std::clamp<std::int64_t>(n, 0, 0xFFFFFFFF)); }

    // What the window shares with the recording inside its WM_CAP_SEQUENCE. The
    // window may be destroyed inside the recording's loop, so the recording owns
    // a share of this, and what it reports at its end lands here, never in the window.
    struct SequenceState {
        Recording* running = nullptr;
        SlotCounts last;  // of the last recording
    };

    explicit CaptureWindow(const Clock& clock) : clock_(clock) {}
    ~CaptureWindow() override;

    // HandleMessage without the guard.
    LRESULT Answer(UINT message, WPARAM wParam, LPARAM lParam);

    bool Connect(int index);
    void Disconnect();
    bool SetPreview(bool on);
    bool SetOverlay(bool on);
    bool SetPreviewRate(int intervalMs);
    void ShowNewestFrame();
    // Snapshots (CaptureSnapshot.cpp).
    bool SaveFrameAsBitmap(const char* fileName);
    // Recording (CaptureRecording.cpp).
    bool SetCaptureFile(const char* fileName);
    bool SaveCaptureFileAs(const char* fileName);
    bool CaptureSequence();
    // Static and given copies, so that nothing of the window can be touched
    // once the recording's loop has returned.
    static bool RunSequence(std::shared_ptr<SequenceState> state, CaptureDriver& driver, RecordingSettings settings,
                            CompressionSettings compression, const Clock& clock, std::string file);
    bool SetSequenceSetup(WPARAM size, LPARAM parms);
    bool GetSequenceSetup(WPARAM size, LPARAM parms) const;

    const Clock& clock_;
    QPointer<CaptureView> view_;
    std::unique_ptr<CaptureDriver> driver_;
    GuardedTimer previewTimer_{"preview", [this] { ShowNewestFrame(); }};
    int previewIntervalMs_ = 66;
    enum class Display { None, Preview, Overlay };
    Display display_ = Display::None;
    CompressionSettings compression_;
    std::string captureFile_;  // as the file system names it
    CAPTUREPARMS captureParms_;
    // The recording running inside WM_CAP_SEQUENCE is told when the window goes.
    std::shared_ptr<SequenceState> sequence_ = std::make_shared<SequenceState>();
};

}  // namespace capture
