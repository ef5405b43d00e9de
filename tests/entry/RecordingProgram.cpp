// A program that embeds the camera component and records into the file named
// on its command line from the moment it starts, until Escape: the recording
// that the signal tests end from outside.

#include <QTimer>

#include "EzCapCamera.h"
#include "vcl/Forms.h"

int WinMain(HINSTANCE, HINSTANCE, char* commandLine, int) {
    const AnsiString file(commandLine ? commandLine : "clip.avi");
    Application->Initialize();
    TForm* form = nullptr;
    Application->CreateForm(form);
    form->SetBounds(0, 0, 400, 300);
    auto* camera = new TEzCapCamera(form);
    camera->SetParent(form);
    camera->SetBounds(0, 0, 320, 240);
    QTimer::singleShot(0, [camera, file] {
        camera->CameraDisplay();
        camera->CapAVI(file);
    });
    Application->Run();
    return 0;
}
