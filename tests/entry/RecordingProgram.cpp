// A program that embeds the camera component and writes into the file named
// on its command line from the moment it starts: it records into it until
// Escape (the recording that the signal tests end from outside), or, for a
// name ending in ".bmp", saves the current frame there once a second as the
// main form's snapshot timer does.

#include <QTimer>
#include <string>

#include "EzCapCamera.h"
#include "vcl/Forms.h"

int WinMain(HINSTANCE, HINSTANCE, char* commandLine, int) {
    const AnsiString file(commandLine ? commandLine : "clip.avi");
    const std::string name = file.c_str();
    const bool snapshots = name.size() > 4 && name.compare(name.size() - 4, 4, ".bmp") == 0;
    Application->Initialize();
    TForm* form = nullptr;
    Application->CreateForm(form);
    form->SetBounds(0, 0, 400, 300);
    auto* camera = new TEzCapCamera(form);
    camera->SetParent(form);
    camera->SetBounds(0, 0, 320, 240);
    QTimer snapshotTick;
    QObject::connect(&snapshotTick, &QTimer::timeout, [camera, file] { camera->CapBmpPic(file); });
    QTimer::singleShot(0, [camera, file, snapshots, &snapshotTick] {
        camera->CameraDisplay();
        if (snapshots) snapshotTick.start(1000);
        else camera->CapAVI(file);
    });
    Application->Run();
    return 0;
}
