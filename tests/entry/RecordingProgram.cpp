// A program that embeds the camera component and writes into the file named
// on its command line from the moment it starts: it records into it until
// Escape (the recording that the signal tests end from outside), or, for a
// name ending in ".bmp", saves the current frame there once a second as the
// main form's snapshot timer does. With "--stuck" it records into clip.avi
// and, a second and a half in, its main thread blocks for good in a read
// nobody answers, as a thread waiting on a display that never replies. With
// "--connect-first" it also connects the camera before its message loop runs:
// where none answers, the connect-failure box is open before the loop. Both
// say on standard error when they are there, and so does every snapshot taken
// (written or not), so that a test need not guess.

#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <string>

#include "EzCapCamera.h"
#include "vcl/Forms.h"

namespace {

void BlockForGood() {
    int never[2];
    if (::pipe(never) != 0) return;
    std::fputs("recording_program: the main thread blocks for good\n", stderr);
    char byte;
    while (::read(never[0], &byte, 1) != 0) {}  // a signal's handler returns into the read again
}

}  // namespace

int WinMain(HINSTANCE, HINSTANCE, char* commandLine, int) {
    const bool stuck = commandLine && std::strcmp(commandLine, "--stuck") == 0;
    const bool connectFirst = commandLine && std::strcmp(commandLine, "--connect-first") == 0;
    const AnsiString file(commandLine && !stuck && !connectFirst ? commandLine : "clip.avi");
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
    QObject::connect(&snapshotTick, &QTimer::timeout, [camera, file] {
        camera->CapBmpPic(file);
        std::fputs("recording_program: a snapshot was taken\n", stderr);
    });
    QTimer::singleShot(0, [camera, file, snapshots, &snapshotTick] {
        camera->CameraDisplay();
        if (snapshots) snapshotTick.start(1000);
        else camera->CapAVI(file);
    });
    if (stuck) QTimer::singleShot(1500, BlockForGood);
    if (connectFirst) {
        // Runs in the box's own loop, if one opens.
        QTimer::singleShot(0, [] {
            if (QApplication::activeModalWidget()) std::fputs("recording_program: a box is open before the loop\n", stderr);
        });
        camera->CameraDisplay();
    }
    Application->Run();
    return 0;
}
