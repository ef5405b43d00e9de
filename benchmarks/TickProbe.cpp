// The threshold tick of the running program, timed tick by tick: the real main
// form, opened on a still picture of the given size, runs its own timers (a
// snapshot every second, a tick every two) for the given time under Qt's
// offscreen platform. Prints the ticks' median, p90, p95 and slowest wall
// time, the same of the process's CPU time (what is left when the machine is crowded;
// Qt converts large images on threads of its own)
// and the page faults a tick takes, as one JSON object on the last line.
//
//     tick_probe [--seconds=60] [--warm-up=10] [--size=3840x2160] [--fresh-memory] [--each]
//
// The ticks of the first --warm-up seconds are reported apart: until the heap
// has grown to hold the most buffers alive at once (the loaded picture, the
// next one being loaded, the working copy, the shown result), ticks find
// nothing to reuse whatever the allocator does.
// --each also prints every tick (wall ms, CPU ms, page faults) to stderr.
// A tick every two seconds gives 30 a minute: too few for a p99, which would be
// the slowest tick, so the tail is p95 (the second slowest of 30) with the
// slowest beside it, and fewer than 20 ticks are refused as no tail at all.
// --fresh-memory leaves the C library's allocator at its defaults, as the
// program was before it kept large buffers in the heap.

#include <sys/resource.h>
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Unit1.h"
#include "entry/LargeBuffers.h"
#include "vcl/Forms.h"

namespace {

double ProcessCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

long MinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

double Percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const std::size_t rank = static_cast<std::size_t>(std::max(1.0, std::ceil(p * static_cast<double>(values.size()))));
    return values[std::min(rank, values.size()) - 1];
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 60, warmUpSeconds = 10, width = 3840, height = 2160;
    bool fresh = false, each = false;
    for (int i = 1; i < argc; ++i) {
        if (std::sscanf(argv[i], "--seconds=%d", &seconds) == 1 || std::sscanf(argv[i], "--warm-up=%d", &warmUpSeconds) == 1 ||
            std::sscanf(argv[i], "--size=%dx%d", &width, &height) == 2) {
            continue;
        }
        if (std::strcmp(argv[i], "--fresh-memory") == 0) fresh = true;
        else if (std::strcmp(argv[i], "--each") == 0) each = true;
        else {
            std::fprintf(stderr, "usage: tick_probe [--seconds=60] [--warm-up=10] [--size=3840x2160] [--fresh-memory] [--each]\n");
            return 2;
        }
    }
    if (!fresh) KeepLargeBuffersInTheHeap();
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication qtApplication(argc, argv);
    QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/orvane-tick-probe-XXXXXX"));
    const std::string still = scratch.path().toStdString() + "/still.bmp";
    if (!bench::WriteBitmapFile(still, bench::PatternFrame(width, height))) return 1;
    setenv("CAPTURE_DRIVERS", ("image:" + still).c_str(), 1);
    QDir::setCurrent(scratch.path());  // the form writes and reads its snapshots here

    Application = new TApplication(nullptr);
    Application->Initialize();
    Application->CreateForm(Form1);
    std::vector<double> ticksMs, cpuMs, faults;
    const auto started = std::chrono::steady_clock::now();
    std::size_t warmUpTicks = 0;
    const TNotifyEvent tick = Form1->Timer2->OnTimer;
    Form1->Timer2->OnTimer = [&](TObject* sender) {
        // Recorded on the way out, also when the tick ends with an error.
        struct Record {
            std::vector<double>& ticks;
            std::vector<double>& cpu;
            std::vector<double>& faults;
            std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
            double cpuStart = ProcessCpuMs();
            long faultsBefore = MinorFaults();
            ~Record() {
                ticks.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
                cpu.push_back(ProcessCpuMs() - cpuStart);
                faults.push_back(static_cast<double>(MinorFaults() - faultsBefore));
            }
        } record{ticksMs, cpuMs, faults};
        if (std::chrono::steady_clock::now() - started < std::chrono::seconds(warmUpSeconds)) ++warmUpTicks;
        tick(sender);
    };
    QTimer::singleShot(0, [] { Form1->Button1Click(nullptr); });
    QTimer::singleShot(seconds * 1000, [] { Application->Terminate(); });
    Application->Run();
    Application->Teardown();
    delete Application;

    for (std::size_t i = 0; each && i < ticksMs.size(); ++i) {
        std::fprintf(stderr, "tick %zu%s: %.2f ms, %.2f ms CPU, %.0f faults\n", i, i < warmUpTicks ? " (warm-up)" : "", ticksMs[i],
                     cpuMs[i], faults[i]);
    }
    constexpr std::size_t kFewestTicks = 20;
    if (ticksMs.size() < warmUpTicks + kFewestTicks) {
        std::fprintf(stderr, "tick_probe: fewer than %zu ticks after the warm-up: no tail to tell\n", kFewestTicks);
        return 1;
    }
    const double warmUpMaxMs =
        warmUpTicks ? *std::max_element(ticksMs.begin(), ticksMs.begin() + static_cast<std::ptrdiff_t>(warmUpTicks)) : 0.0;
    const double warmUpFaults =
        warmUpTicks ? *std::max_element(faults.begin(), faults.begin() + static_cast<std::ptrdiff_t>(warmUpTicks)) : 0.0;
    for (auto* values : {&ticksMs, &cpuMs, &faults})
        values->erase(values->begin(), values->begin() + static_cast<std::ptrdiff_t>(warmUpTicks));
    const double median = Percentile(ticksMs, 0.5), p95 = Percentile(ticksMs, 0.95);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf(
        "{\"size\": \"%dx%d\", \"memory\": \"%s\", \"seconds\": %d, \"warm_up_ticks\": %zu, \"warm_up_max_ms\": %.2f, "
        "\"warm_up_max_faults\": %.0f, \"ticks\": %zu, \"median_ms\": %.2f, \"p90_ms\": %.2f, "
        "\"p95_ms\": %.2f, \"max_ms\": %.2f, \"p95_over_median\": %.2f, \"cpu_median_ms\": %.2f, "
        "\"cpu_p95_ms\": %.2f, \"cpu_max_ms\": %.2f, \"cpu_p95_over_median\": %.2f, \"faults_median\": %.0f, \"faults_max\": %.0f, "
        "\"max_rss_mib\": %.0f}\n",
        width, height, fresh ? "fresh" : "kept", seconds, warmUpTicks, warmUpMaxMs, warmUpFaults, ticksMs.size(), median,
        Percentile(ticksMs, 0.9), p95, *std::max_element(ticksMs.begin(), ticksMs.end()), p95 / median, Percentile(cpuMs, 0.5),
        Percentile(cpuMs, 0.95), Percentile(cpuMs, 1.0), Percentile(cpuMs, 0.95) / Percentile(cpuMs, 0.5), Percentile(faults, 0.5),
        Percentile(faults, 1.0), static_cast<double>(usage.ru_maxrss) / 1024.0);
    return 0;
}
