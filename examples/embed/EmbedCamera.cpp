// A form with the camera panel and three buttons: open the camera, save what
// the panel shows as a JPEG, record a few seconds of video.
//
//   embed_camera          the window, for a person to click
//   embed_camera --once   clicks the three buttons itself, writes embed.jpg and
//                         embed.avi in the current directory and quits

#include <cstdio>
#include <cstring>

#include "EzCapCamera.h"
#include "capture/Vfw.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

namespace {

constexpr UINT kRecordSeconds = 2;

class TCameraForm : public TForm {
public:
    explicit TCameraForm(TComponent* owner) : TForm(owner) {
        SetCaption("Embedded camera");
        SetBounds(100, 100, 360, 330);
        Camera = new TEzCapCamera(this);
        Camera->SetParent(this);
        Camera->SetBounds(8, 8, 320, 240);
        AddButton("Open", 8, [this](TObject*) { OpenClick(); });
        AddButton("JPEG", 116, [this](TObject*) { JpegClick(); });
        AddButton("Record", 224, [this](TObject*) { RecordClick(); });
    }

    // Does what the three buttons do, in turn, once the window shows, then
    // closes it; an error is printed rather than shown in the error box, as
    // nobody is there to answer it.
    void RunOnce() {
        auto* timer = new TTimer(this);
        timer->SetInterval(200);
        timer->OnTimer = [this, timer](TObject*) {
            timer->SetEnabled(false);
            try {
                OpenClick();
                JpegClick();
                RecordClick();
            } catch (const Exception& error) {
                std::fprintf(stderr, "embed_camera: %s\n", error.Message().c_str());
                Failed = true;
            }
            Close();
        };
    }

    bool Failed = false;

private:
    void AddButton(const char* caption, int left, TNotifyEvent onClick) {
        auto* button = new TButton(this);
        button->SetParent(this);
        button->SetBounds(left, 256, 100, 28);
        button->SetCaption(caption);
        button->OnClick = std::move(onClick);
    }

    void OpenClick() { Camera->CameraDisplay(); }
    void JpegClick() { Camera->CapJpgPic("embed.jpg"); }

    // The capture window's recording settings: a time limit, so that the
    // recording ends by itself (Escape still stops it sooner).
    void RecordClick() {
        CAPTUREPARMS parms;
        SendMessageA(Camera->CaptureWindow(), WM_CAP_GET_SEQUENCE_SETUP, sizeof parms, reinterpret_cast<LPARAM>(&parms));
        parms.fLimitEnabled = TRUE;
        parms.wTimeLimit = kRecordSeconds;
        SendMessageA(Camera->CaptureWindow(), WM_CAP_SET_SEQUENCE_SETUP, sizeof parms, reinterpret_cast<LPARAM>(&parms));
        Camera->CapAVI("embed.avi");
    }

    TEzCapCamera* Camera;
};

TCameraForm* CameraForm = nullptr;

}  // namespace

int WinMain(HINSTANCE, HINSTANCE, char* commandLine, int) {
    try {
        Application->Initialize();
        Application->SetTitle("Embedded camera");
        Application->CreateForm(CameraForm);
        if (commandLine && std::strcmp(commandLine, "--once") == 0) CameraForm->RunOnce();
        Application->Run();
        if (CameraForm->Failed) return 1;
    } catch (const Exception& error) {
        Application->ShowException(error);
        return 1;
    }
    return 0;
}
