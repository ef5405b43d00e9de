// A program that embeds the camera component and records into the file named
// on its command line from the moment it starts, until Escape: the recording
// that the signal tests end from outside. With "--stuck" it records into
// clip.avi and, a second and a half in, its main thread blocks for good in a
// read nobody answers, as a thread waiting on a display that never replies.
// With "--connect-first" it also connects the camera before its message loop
// runs: where none answers, the connect-failure box is open before the loop.

#include <unistd.h>

#include <QTimer>
#include <cstring>

#include "EzCapCamera.h"
#include "vcl/Forms.h"

namespace {

void BlockForGood() {
    int never[2];
    if (::pipe(never) != 0) return;
    char byte;
    while (::read(never[0], &byte, 1) != 0) {}  // a signal's handler returns into the read again
}

}  // namespace

int WinMain(HINSTANCE, HINSTANCE, char* commandLine, int) {
    const bool stuck = commandLine && std::strcmp(commandLine, "--stuck") == 0;
    const bool connectFirst = commandLine && std::strcmp(commandLine, "--connect-first") == 0;
    const AnsiString file(commandLine && !stuck && !connectFirst ? commandLine : "clip.avi");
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
    if (stuck) QTimer::singleShot(1500, BlockForGood);
    if (connectFirst) camera->CameraDisplay();
    Application->Run();
    return 0;
}
