#pragma once

#include <QPointer>
#include <QTimer>
#include <memory>
#include <string>

#include "capture/CaptureDriver.h"
#include "capture/CaptureSettings.h"
#include "capture/Vfw.h"
#include "win/Window.h"

namespace capture {

class CaptureView;

// For tests of callers: while set, capCreateCaptureWindowA makes no window and answers zero.
void RefuseWindowCreation(bool refuse);

// The capture window: a child window that connects a driver, draws its live
// picture and answers the capture messages. It lives from
// capCreateCaptureWindowA until DestroyWindow, which frees it and its driver.
class CaptureWindow final : public win::Window {
public:
    static HWND Create(DWORD style, int x, int y, int width, int height, HWND parent);

    QWidget* Widget() const override;
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

    CaptureDriver* Driver() const { return driver_.get(); }
    const CompressionSettings& Compression() const { return compression_; }
    // Of the last recording: time slots written; frames the driver delivered
    // that the file lacks because the program fell behind; slots that hold the
    // frame before again, for that reason or because no new frame came in time.
    DWORD FramesCaptured() const { return framesCaptured_; }
    DWORD FramesDropped() const { return framesDropped_; }
    DWORD FramesRepeated() const { return framesRepeated_; }

protected:
    void Destroyed() override;

private:
    CaptureWindow() = default;
    ~CaptureWindow() override;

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
    bool SetSequenceSetup(WPARAM size, LPARAM parms);
    bool GetSequenceSetup(WPARAM size, LPARAM parms) const;

    QPointer<CaptureView> view_;
    std::unique_ptr<CaptureDriver> driver_;
    QTimer previewTimer_;
    int previewIntervalMs_ = 66;
    bool previewing_ = false;
    bool overlaying_ = false;
    CompressionSettings compression_;
    std::string captureFile_;
    CAPTUREPARMS captureParms_;
    bool capturing_ = false;
    // Goes with the window, telling a recording still running inside it to stop.
    QObject recordingGuard_;
    DWORD framesCaptured_ = 0;  // by the last recording
    DWORD framesDropped_ = 0;
    DWORD framesRepeated_ = 0;
};

}  // namespace capture
