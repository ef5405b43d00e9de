// The benchmark runner's start: the Qt application (offscreen unless told
// otherwise) and the class library's application object that forms expect.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>

#include "vcl/Forms.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication qtApplication(argc, argv);
    Application = new TApplication(nullptr);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Application->Teardown();
    delete Application;
    return 0;
}
