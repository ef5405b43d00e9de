// The threshold cut over whole frames: the product's kernel (as dispatched, and
// its portable build), the plain long double formula it is held to, the usual
// library route (grey conversion, then threshold), a copy of the frame and an
// in-place pass that reads and writes every byte, the least any cut costs. The
// pairs time two of them in turns (see RegisterPair).

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "BenchSupport.h"
#include "Luminance.h"
#include "ThresholdCut.h"

namespace {

using Kernel = void (*)(std::uint8_t* frame, int width, int height);

void CutFrame(std::uint8_t* frame, int width, int height) {
    for (int r = 0; r < height; ++r) CutRow(frame + static_cast<std::size_t>(r) * width * 3, width, bench::kThreshold);
}

void PortableFrame(std::uint8_t* frame, int width, int height) {
    for (int r = 0; r < height; ++r) CutRowPortable(frame + static_cast<std::size_t>(r) * width * 3, width, bench::kThreshold);
}

// One build of the cut by its name in CutKernels(); null where this processor runs none such.
decltype(CutKernel::cutRow) KernelNamed(const char* name) {
    for (const CutKernel& k : CutKernels())
        if (std::string(k.name) == name) return k.cutRow;
    return nullptr;
}

void Avx2Frame(std::uint8_t* frame, int width, int height) {
    static const auto cutRow = KernelNamed("avx2");
    for (int r = 0; r < height; ++r) cutRow(frame + static_cast<std::size_t>(r) * width * 3, width, bench::kThreshold);
}

void Avx512Frame(std::uint8_t* frame, int width, int height) {
    static const auto cutRow = KernelNamed("avx512");
    for (int r = 0; r < height; ++r) cutRow(frame + static_cast<std::size_t>(r) * width * 3, width, bench::kThreshold);
}

void ReferenceFrame(std::uint8_t* frame, int width, int height) {
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    for (std::size_t i = 0; i < pixels; ++i) {
        std::uint8_t* p = frame + 3 * i;
        const std::uint8_t v = CutAt(bench::kThreshold, p[2], p[1], p[0]);
        p[0] = v;
        p[1] = v;
        p[2] = v;
    }
}

void SetBytes(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// The same frame over and over: it stays in the caches.
void Hot(benchmark::State& state, Kernel kernel, int width, int height) {
    capture::Frame frame = bench::PatternFrame(width, height);
    for (auto _ : state) {
        kernel(frame.bgr.data(), width, height);
        benchmark::ClobberMemory();
    }
    SetBytes(state, frame.bgr.size());
}

// A different frame each time, from a pool larger than the caches.
void Cold(benchmark::State& state, Kernel kernel, int width, int height) {
    auto& frames = bench::ColdPool(width, height).frames;
    std::size_t i = 0;
    for (auto _ : state) {
        kernel(frames[i].data(), width, height);
        benchmark::ClobberMemory();
        if (++i == frames.size()) i = 0;
    }
    SetBytes(state, frames[0].size());
}

void MemcpyHot(benchmark::State& state, int width, int height) {
    const capture::Frame frame = bench::PatternFrame(width, height);
    std::vector<std::uint8_t> copy(frame.bgr.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), frame.bgr.data(), copy.size());
        benchmark::ClobberMemory();
    }
    SetBytes(state, copy.size());
}

// Source and destination half the pool apart: both were last touched half a
// pool's worth of traffic ago.
void MemcpyCold(benchmark::State& state, int width, int height) {
    auto& frames = bench::ColdPool(width, height).frames;
    const std::size_t n = frames.size();
    std::size_t i = 0;
    for (auto _ : state) {
        std::memcpy(frames[(i + n / 2) % n].data(), frames[i].data(), frames[i].size());
        benchmark::ClobberMemory();
        if (++i == n) i = 0;
    }
    SetBytes(state, frames[0].size());
}

void LibraryCut(const std::uint8_t* frame, cv::Mat& grey, int width, int height) {
    const cv::Mat source(height, width, CV_8UC3, const_cast<std::uint8_t*>(frame));
    cv::cvtColor(source, grey, cv::COLOR_BGR2GRAY);
    cv::threshold(grey, grey, bench::kThreshold, 255, cv::THRESH_BINARY);
}

void LibraryHot(benchmark::State& state, int width, int height) {
    cv::setNumThreads(1);
    const capture::Frame frame = bench::PatternFrame(width, height);
    cv::Mat grey(height, width, CV_8UC1);
    for (auto _ : state) {
        LibraryCut(frame.bgr.data(), grey, width, height);
        benchmark::ClobberMemory();
    }
    SetBytes(state, frame.bgr.size());
}

void LibraryCold(benchmark::State& state, int width, int height) {
    cv::setNumThreads(1);
    auto& frames = bench::ColdPool(width, height).frames;
    // One grey output per source, so the outputs are as cold as the inputs.
    static std::vector<cv::Mat> greys;
    if (greys.size() != frames.size() || greys[0].cols != width || greys[0].rows != height) {
        greys.clear();
        for (std::size_t k = 0; k < frames.size(); ++k) greys.emplace_back(height, width, CV_8UC1, cv::Scalar(0));
    }
    std::size_t i = 0;
    for (auto _ : state) {
        LibraryCut(frames[i].data(), greys[i], width, height);
        benchmark::ClobberMemory();
        if (++i == frames.size()) i = 0;
    }
    SetBytes(state, frames[0].size());
}

// Every byte read and written back changed, in place: the memory traffic of a cut.
void ReadWriteFrame(std::uint8_t* frame, int width, int height) {
    const std::size_t bytes = static_cast<std::size_t>(width) * height * 3;
    for (std::size_t i = 0; i < bytes; ++i) frame[i] = static_cast<std::uint8_t>(~frame[i]);
}

// The frame each call works on: always the same one (hot), or the next of the
// cold pool, with a grey output of its own for the library route. The second
// side of a cold pair starts half the pool away, so it never finds the frame
// the first side just warmed.
class Frames {
public:
    Frames(bool cold, bool second, int width, int height) : width_(width), height_(height) {
        if (cold) {
            pool_ = &bench::ColdPool(width, height).frames;
            if (second) i_ = pool_->size() / 2;
        } else {
            own_.push_back(bench::PatternFrame(width, height).bgr);
            pool_ = &own_;
        }
    }
    std::uint8_t* Next() {
        std::uint8_t* frame = (*pool_)[i_].data();
        if (++i_ == pool_->size()) i_ = 0;
        return frame;
    }
    cv::Mat& Grey() {
        if (greys_.empty()) greys_.resize(pool_->size(), cv::Mat(height_, width_, CV_8UC1, cv::Scalar(0)));
        return greys_[i_];
    }
    int width_, height_;

private:
    std::vector<std::vector<std::uint8_t>> own_;
    std::vector<std::vector<std::uint8_t>>* pool_ = nullptr;
    std::vector<cv::Mat> greys_;
    std::size_t i_ = 0;
};

std::function<bench::Work()> KernelWork(Kernel kernel, bool cold, bool second, int width, int height) {
    return [=] {
        auto frames = std::make_shared<Frames>(cold, second, width, height);
        return bench::Work([frames, kernel] {
            kernel(frames->Next(), frames->width_, frames->height_);
            benchmark::ClobberMemory();
        });
    };
}

std::function<bench::Work()> LibraryWork(bool cold, int width, int height) {
    return [=] {
        cv::setNumThreads(1);
        auto frames = std::make_shared<Frames>(cold, true, width, height);
        return bench::Work([frames] {
            cv::Mat& grey = frames->Grey();
            LibraryCut(frames->Next(), grey, frames->width_, frames->height_);
            benchmark::ClobberMemory();
        });
    };
}

const bool registered = [] {
    struct Size {
        int width, height;
    };
    // Hot at every size the whole tick is measured at; cold at the largest.
    for (const Size s : {Size{320, 240}, Size{640, 480}, Size{1280, 720}, Size{1920, 1080}, Size{3840, 2160}}) {
        const std::string size = bench::SizeName(s.width, s.height);
        bench::Register("Cut/hot/" + size, [s](benchmark::State& st) { Hot(st, CutFrame, s.width, s.height); });
    }
    for (const Size s : {Size{640, 480}}) {
        const std::string size = bench::SizeName(s.width, s.height);
        bench::Register("CutPortable/hot/" + size, [s](benchmark::State& st) { Hot(st, PortableFrame, s.width, s.height); });
        bench::Register("CutReference/hot/" + size, [s](benchmark::State& st) { Hot(st, ReferenceFrame, s.width, s.height); });
        bench::Register("OpenCvGreyThreshold/hot/" + size, [s](benchmark::State& st) { LibraryHot(st, s.width, s.height); });
        bench::Register("Memcpy/hot/" + size, [s](benchmark::State& st) { MemcpyHot(st, s.width, s.height); });
    }
    for (const Size s : {Size{1920, 1080}}) {
        const std::string size = bench::SizeName(s.width, s.height);
        bench::Register("Cut/cold/" + size, [s](benchmark::State& st) { Cold(st, CutFrame, s.width, s.height); });
        bench::Register("CutPortable/cold/" + size, [s](benchmark::State& st) { Cold(st, PortableFrame, s.width, s.height); });
        bench::Register("CutReference/cold/" + size, [s](benchmark::State& st) { Cold(st, ReferenceFrame, s.width, s.height); });
        bench::Register("OpenCvGreyThreshold/cold/" + size, [s](benchmark::State& st) { LibraryCold(st, s.width, s.height); });
        bench::Register("Memcpy/cold/" + size, [s](benchmark::State& st) { MemcpyCold(st, s.width, s.height); });
        bench::Register("ReadWrite/cold/" + size, [s](benchmark::State& st) { Cold(st, ReadWriteFrame, s.width, s.height); });
    }
    for (const bool cold : {false, true}) {
        const int w = cold ? 1920 : 640, h = cold ? 1080 : 480;
        const std::string scope = std::string(cold ? "cold/" : "hot/") + bench::SizeName(w, h);
        const auto cut = KernelWork(CutFrame, cold, false, w, h);
        const auto reference = KernelWork(ReferenceFrame, cold, true, w, h);
        bench::RegisterPair("Pair/CutVsReference/" + scope, cut, reference);
        bench::RegisterPair("Pair/CutVsOpenCv/" + scope, cut, LibraryWork(cold, w, h));
        bench::RegisterPair("Pair/PortableVsReference/" + scope, KernelWork(PortableFrame, cold, false, w, h), reference);
        if (cold) bench::RegisterPair("Pair/CutVsReadWrite/" + scope, cut, KernelWork(ReadWriteFrame, cold, true, w, h));
        // The AVX-512 build against the AVX2 one, where the processor runs both.
        if (KernelNamed("avx2") && KernelNamed("avx512"))
            bench::RegisterPair("Pair/Avx512VsAvx2/" + scope, KernelWork(Avx512Frame, cold, false, w, h),
                                KernelWork(Avx2Frame, cold, false, w, h));
    }
    return true;
}();

}  // namespace
