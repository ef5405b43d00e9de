#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "capture/Frame.h"

namespace bench {

// The threshold every cut benchmark uses: mid-grey, so both colours come out.
constexpr int kThreshold = 128;

// Frame n of the built-in test pattern at the given size: what a camera-less
// run of the program shows.
capture::Frame PatternFrame(int width, int height, std::uint64_t n = 0);
// A frame as the snapshot writes it: its bitmap file's bytes, and the file.
std::vector<std::uint8_t> EncodeBitmap(const capture::Frame& frame);
bool WriteBitmapFile(const std::string& path, const capture::Frame& frame);

// A directory of this process's own, removed at exit.
const std::string& TempDir();
// A fresh subdirectory of TempDir().
std::string MakeDir(const std::string& name);

// Bytes to cycle over for a cold-cache figure: more than the last-level cache
// holds (and at least 64 MiB), so that every pass starts from memory.
std::size_t ColdBytes();

// Enough copies of one pattern frame to fill ColdBytes(); made once and kept,
// since filling hundreds of megabytes per repetition would dwarf the runs.
struct FramePool {
    int width = 0;
    int height = 0;
    std::vector<std::vector<std::uint8_t>> frames;  // tightly packed BGR, as capture::Frame
};
FramePool& ColdPool(int width, int height);

std::string SizeName(int width, int height);

// Registers a benchmark timed by the wall clock, with the CPU time of the whole
// process beside it: Qt spreads large image conversions over its own threads.
void Register(const std::string& name, std::function<void(benchmark::State&)> run, benchmark::TimeUnit unit = benchmark::kMicrosecond);

// Two pieces of work timed in turns, one call of each an iteration, so that
// whatever else the machine does falls on both alike. Each side is timed by
// the process's CPU clock (nothing else in the process is busy meanwhile). Reports the counters
// "ratio" (first / second), "first_us" and "second_us" (CPU per call). Each side
// is made once per repetition by its factory, which sets up its own data.
using Work = std::function<void()>;
void RegisterPair(const std::string& name, std::function<Work()> first, std::function<Work()> second);

// Keeps this process's threads on one core (the one it was started on, or
// BENCH_CPU), so that no figure includes a move between cores; returns the core,
// or -1 when the system refused.
int PinToOneCore();

}  // namespace bench
