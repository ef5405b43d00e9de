// The process's start: the platform makes its application object, calls the
// program's entry routine, and tears down what is left at exit.

#include <QApplication>
#include <QIcon>

#include "entry/LargeBuffers.h"
#include "vcl/Forms.h"
#include "win/Windows.h"

int main(int argc, char** argv) {
    KeepLargeBuffersInTheHeap();
    QApplication qtApplication(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/MAINICON")));
    Application = new TApplication(nullptr);
    const int exitCode = WinMain(nullptr, nullptr, argc > 1 ? argv[1] : nullptr, SW_SHOWNORMAL);
    Application->Teardown();
    delete Application;
    return exitCode;
}
