// The process's start: the platform makes its application object, calls the
// program's entry routine, and tears down what is left at exit.

#include <QApplication>
#include <QIcon>

#include "entry/CloseOnSignal.h"
#include "entry/DesktopEntry.h"
#include "entry/LargeBuffers.h"
#include "entry/ProcessStart.h"
#include "entry/StartFailure.h"
#include "entry/ToolkitEnd.h"
#include "vcl/Forms.h"
#include "win/DialogTitles.h"
#include "win/Windows.h"

int main(int argc, char** argv) {
    KeepLargeBuffersInTheHeap();
    entry::PrepareProcess();
    entry::ConcludeRecordingsWhenTheToolkitEnds();
    // The program has no command line: Qt gets the program's name only, so none
    // of its own options (-reverse, -style, ...) takes effect.
    int qtArgc = 1;
    QApplication qtApplication(qtArgc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/MAINICON")));
    entry::BelongToDesktopEntry();
    win::KeepDialogTitlesWhole(qtApplication);
    if (entry::ShowStartFailure()) return 1;
    Application = new TApplication(nullptr);
    const entry::CloseOnSignal closeOnSignal;
    const int exitCode = WinMain(nullptr, nullptr, argc > 1 ? argv[1] : nullptr, SW_SHOWNORMAL);
    Application->Teardown();
    delete Application;
    return exitCode;
}
