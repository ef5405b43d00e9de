#pragma once

#include <cstdint>

#include "vcl/ExtCtrls.h"
#include "win/Windows.h"

enum TViewMode : std::uint8_t { PreviewMode = 0, OverlayMode = 1 };

// A panel that hosts a capture window: live picture, the driver's dialogs.
class TEzCapCamera : public TPanel {
public:
    static constexpr const char* kClassName = "TEzCapCamera";
    explicit TEzCapCamera(TComponent* Owner);
    ~TEzCapCamera() override;

    void CameraDisplay();
    void CameraClose();
    void VideoSourceDlg();
    void VideoFormatDlg();
    void VideoCompressDlg();
    // The capture window saves its current frame as a bitmap file.
    void CapBmpPic(AnsiString FileName);
    // Saves what the component's client area shows as a JPEG file; errors pass to the caller.
    void CapJpgPic(AnsiString FileName);
    // The capture window records a sequence into the named AVI file; nothing
    // is recorded when the capture window refuses the name.
    void CapAVI(AnsiString FileName);

    int JPGCompressionQ() const { return FJPGCompressionQ; }
    void SetCompressionQ(int Value);
    TViewMode SelectCameraMode() const { return FSelectCameraMode; }
    void SetCameraMode(TViewMode Value);

    // The capture window's handle, zero when there is none.
    HWND CaptureWindow() const { return FCaptureWindow; }

    void SetProperty(const std::string& name, const TFormValue& value) override;

private:
    HWND FCaptureWindow = nullptr;
    int FJPGCompressionQ;
    TViewMode FSelectCameraMode;
};

// Puts the component on the design palette's "Standard" page.
void Register();
