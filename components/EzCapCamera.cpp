#include "EzCapCamera.h"

#include "capture/Vfw.h"
#include "vcl/Dialogs.h"
#include "vcl/SysUtils.h"

TEzCapCamera::TEzCapCamera(TComponent* Owner) : TPanel(Owner) {
    FJPGCompressionQ = 90;
    FSelectCameraMode = PreviewMode;
    SetHeight(120);
    SetWidth(160);
}

// The panel's own teardown takes a capture window still open with it.
TEzCapCamera::~TEzCapCamera() = default;

void TEzCapCamera::CameraDisplay() {
    HWND parent = Handle();
    FCaptureWindow = capCreateCaptureWindowA("Capture Window", WS_CHILD | WS_VISIBLE, 0, 0, Width(), Height(), parent, 0);

    bool connected = false;
    for (int index = 0; index <= 9 && !connected; ++index) {
        if (IsWindow(FCaptureWindow)) connected = SendMessageA(FCaptureWindow, WM_CAP_DRIVER_CONNECT, index, 0) != 0;
    }
    if (!connected) {
        // "攝影機連接失敗.." (camera connection failed), in code page 950.
        ShowMessage("\xC4\xE1\xBC\x76\xBE\xF7\xB3\x73\xB1\xB5\xA5\xA2\xB1\xD1..");
    }

    if (FSelectCameraMode == PreviewMode) {
        if (IsWindow(FCaptureWindow)) SendMessageA(FCaptureWindow, WM_CAP_SET_PREVIEWRATE, 33, 0);
        if (IsWindow(FCaptureWindow)) SendMessageA(FCaptureWindow, WM_CAP_SET_PREVIEW, 1, 0);
    } else {
        if (IsWindow(FCaptureWindow)) SendMessageA(FCaptureWindow, WM_CAP_SET_OVERLAY, 1, 0);
    }
}

void TEzCapCamera::CameraClose() {
    if (IsWindow(FCaptureWindow)) SendMessageA(FCaptureWindow, WM_CAP_DRIVER_DISCONNECT, 0, 0);
    DestroyWindow(FCaptureWindow);
    FCaptureWindow = nullptr;
}

void TEzCapCamera::VideoSourceDlg() {
    if (IsWindow(FCaptureWindow)) SendMessageA(FCaptureWindow, WM_CAP_DLG_VIDEOSOURCE, 0, 0);
}

void TEzCapCamera::VideoFormatDlg() {
    if (IsWindow(FCaptureWindow)) SendMessageA(FCaptureWindow, WM_CAP_DLG_VIDEOFORMAT, 0, 0);
}

void TEzCapCamera::VideoCompressDlg() {
    if (IsWindow(FCaptureWindow)) SendMessageA(FCaptureWindow, WM_CAP_DLG_VIDEOCOMPRESSION, 0, 0);
}

void TEzCapCamera::SetCompressionQ(int Value) { FJPGCompressionQ = Value; }

void TEzCapCamera::SetCameraMode(TViewMode Value) {
    if (Value != FSelectCameraMode) FSelectCameraMode = Value;
}

void TEzCapCamera::SetProperty(const std::string& name, const TFormValue& value) {
    if (name == "JPGCompressionQ") SetCompressionQ(static_cast<int>(value.integer));
    else if (name == "SelectCameraMode") {
        if (value.identifier == "PreviewMode") SetCameraMode(PreviewMode);
        else if (value.identifier == "OverlayMode") SetCameraMode(OverlayMode);
        else throw EReadError("Invalid property value");
    } else TPanel::SetProperty(name, value);
}

void Register() { RegisterComponents("Standard", {{TEzCapCamera::kClassName, FactoryOf<TEzCapCamera>()}}); }
