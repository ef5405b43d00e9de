/*
 * A panel component that opens a Video for Windows capture window as its child and connects it to
 * a camera driver. It either previews or overlays the video, depending on the mode, and forwards
 * the driver's dialogs, single-frame saves and AVI recording to that window. CameraDisplay must
 * run first: every other capture call checks IsWindow and does nothing without a live window.
 * CameraClose ends the connection. Form files set the properties through SetProperty.
 */
#include "EzCapCamera.h"

#include <memory>

#include "capture/Vfw.h"
#include "vcl/Dialogs.h"
#include "vcl/Jpeg.h"
#include "vcl/SysUtils.h"

// Defaults are JPEG quality 90, preview mode and a 160x120 panel.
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
    // The window sits at the panel's origin, sized to the panel as it is at this call.
    FCaptureWindow = capCreateCaptureWindowA("Capture Window", WS_CHILD | WS_VISIBLE, 0, 0, Width(), Height(), parent, 0);

    bool connected = false;
    // Driver indices 0 to 9 are tried in turn, stopping at the first that connects. If the window
    // was not created, no connect is sent and the failure message shows.
    for (int index = 0; index <= 9 && !connected; ++index) {
        if (IsWindow(FCaptureWindow)) connected = SendMessageA(FCaptureWindow, WM_CAP_DRIVER_CONNECT, index, 0) != 0;
    }
    if (!connected) {
        // "攝影機連接失敗.." (camera connection failed), in code page 950.
        ShowMessage("\xC4\xE1\xBC\x76\xBE\xF7\xB3\x73\xB1\xB5\xA5\xA2\xB1\xD1..");
    }

    // The mode is read only here, so a later SetCameraMode takes effect at the next CameraDisplay.
    if (FSelectCameraMode == PreviewMode) {
        // The preview rate is in milliseconds: 33 gives about 30 frames a second.
        if (IsWindow(FCaptureWindow)) SendMessageA(FCaptureWindow, WM_CAP_SET_PREVIEWRATE, 33, 0);
        if (IsWindow(FCaptureWindow)) SendMessageA(FCaptureWindow, WM_CAP_SET_PREVIEW, 1, 0);
    } else {
        if (IsWindow(FCaptureWindow)) SendMessageA(FCaptureWindow, WM_CAP_SET_OVERLAY, 1, 0);
    }
}

void TEzCapCamera::CameraClose() {
    if (IsWindow(FCaptureWindow)) SendMessageA(FCaptureWindow, WM_CAP_DRIVER_DISCONNECT, 0, 0);
    DestroyWindow(FCaptureWindow);
    // With the handle cleared, every later call is a no-op until CameraDisplay runs again.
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

void TEzCapCamera::CapBmpPic(AnsiString FileName) {
    if (IsWindow(FCaptureWindow)) SendMessageA(FCaptureWindow, WM_CAP_FILE_SAVEDIBA, 0, reinterpret_cast<LPARAM>(FileName.c_str()));
}

void TEzCapCamera::CapJpgPic(AnsiString FileName) {
    // Freed on every path, the error ones included.
    auto bitmap = std::make_unique<TBitmap>();
    auto canvas = std::make_unique<TCanvas>();
    // Pixels come from the panel's window DC, so the JPEG holds the frame as shown, at panel size.
    const TRect client = ClientRect();
    HWND window = Handle();
    HDC dc = GetDC(window);
    canvas->SetHandle(dc);
    // Declared after both unique_ptrs, so it is destroyed first: the canvas drops the DC before
    // the DC is released and the canvas freed.
    struct Release {
        HWND window;
        HDC dc;
        TCanvas* canvas;
        ~Release() {
            canvas->SetHandle(nullptr);
            if (dc) ReleaseDC(window, dc);
        }
    } release{window, dc, canvas.get()};

    bitmap->SetWidth(client.Right - client.Left);
    bitmap->SetHeight(client.Bottom - client.Top);
    bitmap->Canvas()->CopyRect(client, canvas.get(), client);
    bitmap->SetPixelFormat(pf24bit);
    auto jpeg = std::make_unique<TJPEGImage>();
    jpeg->Assign(*bitmap);
    jpeg->SaveToFile(FileName);
}

void TEzCapCamera::CapAVI(AnsiString FileName) {
    const LPARAM name = reinterpret_cast<LPARAM>(FileName.c_str());
    // A name the capture window refuses leaves its earlier capture file set:
    // recording then would run into that file and replace an earlier recording.
    if (!IsWindow(FCaptureWindow) || SendMessageA(FCaptureWindow, WM_CAP_FILE_SET_CAPTURE_FILEA, 0, name) == FALSE) return;
    // Refused as well when nothing was recorded into the file yet, so its answer stops nothing.
    if (IsWindow(FCaptureWindow)) SendMessageA(FCaptureWindow, WM_CAP_FILE_SAVEASA, 0, name);
    if (IsWindow(FCaptureWindow)) SendMessageA(FCaptureWindow, WM_CAP_SEQUENCE, 0, 0);
}

void TEzCapCamera::SetCompressionQ(int Value) { FJPGCompressionQ = Value; }

void TEzCapCamera::SetCameraMode(TViewMode Value) {
    if (Value != FSelectCameraMode) FSelectCameraMode = Value;
}

void TEzCapCamera::SetProperty(const std::string& name, const TFormValue& value) {
    // The integer is narrowed to int with no range check.
    if (name == "JPGCompressionQ") SetCompressionQ(static_cast<int>(value.integer));
    else if (name == "SelectCameraMode") {
        if (value.identifier == "PreviewMode") SetCameraMode(PreviewMode);
        else if (value.identifier == "OverlayMode") SetCameraMode(OverlayMode);
        else throw EReadError("Invalid property value");
    } else TPanel::SetProperty(name, value);
}

void Register() { RegisterComponents("Standard", {{TEzCapCamera::kClassName, FactoryOf<TEzCapCamera>()}}); }
