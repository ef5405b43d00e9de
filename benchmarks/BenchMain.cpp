// The benchmark runner's start: the Qt application (offscreen unless told
// otherwise) and the class library's application object that forms expect.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>
#include <string>

#include "BenchSupport.h"
#include "entry/LargeBuffers.h"
#include "vcl/Forms.h"

int main(int argc, char** argv) {
    // As the program does; BENCH_FRESH_MEMORY=1 measures the allocator's defaults.
    const char* fresh = std::getenv("BENCH_FRESH_MEMORY");
    if (!fresh || std::string(fresh) != "1") KeepLargeBuffersInTheHeap();
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Before any thread starts, so that Qt's threads share the core too.
    const int cpu = bench::PinToOneCore();
    QApplication qtApplication(argc, argv);
    Application = new TApplication(nullptr);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::AddCustomContext("pinned_cpu", cpu >= 0 ? std::to_string(cpu) : "none");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Application->Teardown();
    delete Application;
    return 0;
}
