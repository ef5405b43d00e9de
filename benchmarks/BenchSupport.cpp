/*
 * Supplies the benchmarks with test frames, scratch directories and cold-cache pools, and
 * registers their runs. The temporary directory and the frame pools live in function-local
 * statics, made on first use and kept until exit, so repetitions reuse them. PinToOneCore must run
 * before any thread starts, since new threads inherit the caller's affinity.
 */
#include "BenchSupport.h"

#include <sched.h>
#include <unistd.h>
#include <QDir>
#include <QTemporaryDir>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>

#include "capture/drivers/PatternDriver.h"
#include "image/BitmapWriter.h"

namespace bench {

capture::Frame PatternFrame(int width, int height, std::uint64_t n) {
    capture::PatternDriver driver;
    driver.SetSize(width, height);
    capture::Frame frame;
    driver.Render(n, frame);
    return frame;
}

std::vector<std::uint8_t> EncodeBitmap(const capture::Frame& frame) {
    return image::EncodeBitmap(frame.width, frame.height, frame.bgr.data());
}

bool WriteBitmapFile(const std::string& path, const capture::Frame& frame) {
    return image::WriteBitmapFile(path, frame.width, frame.height, frame.bgr.data());
}

const std::string& TempDir() {
    // QTemporaryDir replaces XXXXXX with a unique suffix and removes the directory when this
    // static is destroyed at exit.
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/orvane-bench-XXXXXX"));
    static const std::string path = dir.path().toStdString();
    return path;
}

std::string MakeDir(const std::string& name) {
    const std::string path = TempDir() + "/" + name;
    // mkpath creates any missing parents and accepts an existing directory; its result is not
    // checked.
    QDir().mkpath(QString::fromStdString(path));
    return path;
}

namespace {

// The kernel's view of the largest cache, e.g. "491520K"; zero when not told.
std::size_t LastLevelCacheBytes() {
    // Tries the highest cache index first and takes the first readable non-zero size. A K or M
    // suffix scales the number stoull read before it, so "32M" gives 32 << 20 = 33554432.
    for (int index = 4; index >= 0; --index) {
        std::ifstream in("/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(index) + "/size");
        std::string text;
        if (!(in >> text) || text.empty()) continue;
        std::size_t value = std::stoull(text);
        if (text.back() == 'K') value <<= 10;
        else if (text.back() == 'M') value <<= 20;
        if (value > 0) return value;
    }
    // Reached only when no sysfs entry gave a size; 0 or -1 from sysconf both become zero.
    const long fromLibc = sysconf(_SC_LEVEL3_CACHE_SIZE);
    return fromLibc > 0 ? static_cast<std::size_t>(fromLibc) : 0;
}

}  // namespace

std::size_t ColdBytes() {
    const std::size_t minimum = std::size_t{64} << 20;
    const std::size_t cache = LastLevelCacheBytes();
    // A 32 MiB cache gives 40 MiB, so the 64 MiB floor wins; a 256 MiB cache gives 320 MiB.
    return std::max(minimum, cache + cache / 4);
}

FramePool& ColdPool(int width, int height) {
    // One pool per size for the whole process; unique_ptr keeps each pool at one address however
    // the map grows.
    static std::map<std::pair<int, int>, std::unique_ptr<FramePool>> pools;
    auto& pool = pools[{width, height}];
    if (!pool) {
        pool = std::make_unique<FramePool>();
        pool->width = width;
        pool->height = height;
        const capture::Frame frame = PatternFrame(width, height);
        // Copies rounded up to reach ColdBytes, never fewer than 4: 1920x1080 frames of 6220800
        // bytes against 64 MiB give 11.
        const std::size_t count = std::max<std::size_t>(4, (ColdBytes() + frame.bgr.size() - 1) / frame.bgr.size());
        pool->frames.assign(count, frame.bgr);
    }
    return *pool;
}

std::string SizeName(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }

void Register(const std::string& name, std::function<void(benchmark::State&)> run, benchmark::TimeUnit unit) {
    benchmark::RegisterBenchmark(name.c_str(), [run = std::move(run)](benchmark::State& state) { run(state); })
        ->UseRealTime()
        ->MeasureProcessCPUTime()
        ->Unit(unit);
}

namespace {

// The process's CPU time: on a crowded machine the time it was not running
// would land on whichever side happened to be preempted. The whole process, as
// Qt hands large image conversions to threads of its own.
std::int64_t CpuNs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

}  // namespace

void RegisterPair(const std::string& name, std::function<Work()> first, std::function<Work()> second) {
    benchmark::RegisterBenchmark(name.c_str(),
                                 [first, second](benchmark::State& state) {
                                     // Each side is built once per run of the benchmark, before
                                     // timing, so setup stays out of the figures.
                                     const Work a = first();
                                     const Work b = second();
                                     std::int64_t spentA = 0, spentB = 0;
                                     for (auto _ : state) {
                                         // t1 both ends a's span and starts b's; a always runs
                                         // first in an iteration.
                                         const std::int64_t t0 = CpuNs();
                                         a();
                                         const std::int64_t t1 = CpuNs();
                                         b();
                                         spentB += CpuNs() - t1;
                                         spentA += t1 - t0;
                                     }
                                     const double calls = static_cast<double>(state.iterations());
                                     state.counters["ratio"] = static_cast<double>(spentA) / static_cast<double>(spentB);
                                     state.counters["first_us"] = static_cast<double>(spentA) / 1e3 / calls;
                                     state.counters["second_us"] = static_cast<double>(spentB) / 1e3 / calls;
                                 })
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
}

int PinToOneCore() {
    const char* asked = std::getenv("BENCH_CPU");
    // BENCH_CPU wins when set and non-empty (atoi gives 0 for non-numbers); otherwise the current
    // core, or -1 if unknown.
    const int cpu = asked && *asked ? std::atoi(asked) : sched_getcpu();
    if (cpu < 0) return -1;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    // Pid 0 means the calling thread; threads it starts later inherit this mask.
    return sched_setaffinity(0, sizeof set, &set) == 0 ? cpu : -1;
}

}  // namespace bench
