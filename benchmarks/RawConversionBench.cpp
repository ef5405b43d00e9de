// A PipeWire camera's raw 1280 x 720 frame turned into BGR, the two ways a
// well-kept library offers: libyuv, as the PipeWire driver does it, and
// FFmpeg's libswscale, which the recorder module already loads. A copy of the
// BGR frame is the floor either pays.

#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
}
#include <spa/param/video/raw.h>

#include <cstring>
#include <vector>

#include "capture/Frame.h"
#include "capture/drivers/pipewire/RawConversion.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// One raw test frame: the PipeWire format code and the matching FFmpeg pixel format, all planes in
// one buffer, and each plane's stride and row count in the same order.
struct Source {
    std::uint32_t spa;
    AVPixelFormat av;
    std::vector<std::uint8_t> bytes;
    std::vector<int> strides;  // per plane, packed one after another
    std::vector<int> rows;
};

// A picture with some detail, so that no path takes a shortcut on flat colour.
Source MakeSource(bool nv12) {
    // NV12 is a full-size luma plane followed by an interleaved chroma plane of half the rows
    // (1280 x 720 then 1280 x 360, 1,382,400 bytes). YUY2 is one plane of two bytes a pixel (2560
    // x 720, 1,843,200 bytes).
    Source source{nv12 ? SPA_VIDEO_FORMAT_NV12 : SPA_VIDEO_FORMAT_YUY2, nv12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUYV422, {}, {}, {}};
    if (nv12) {
        source.strides = {kWidth, kWidth};
        source.rows = {kHeight, kHeight / 2};
    } else {
        source.strides = {kWidth * 2};
        source.rows = {kHeight};
    }
    std::size_t total = 0;
    for (std::size_t i = 0; i < source.strides.size(); ++i) total += static_cast<std::size_t>(source.strides[i]) * source.rows[i];
    source.bytes.resize(total);
    // The value rises by 7 each byte and by one more every 1280 bytes, and only its low eight bits
    // are kept.
    for (std::size_t i = 0; i < total; ++i) source.bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 1280) & 0xFF);
    return source;
}

// The planes point into source.bytes, so source must outlive them and its buffer must not be
// resized.
std::vector<capture::pipewire::Plane> Planes(const Source& source) {
    std::vector<capture::pipewire::Plane> planes;
    std::size_t offset = 0;
    for (std::size_t i = 0; i < source.strides.size(); ++i) {
        const std::size_t size = static_cast<std::size_t>(source.strides[i]) * source.rows[i];
        planes.push_back({source.bytes.data() + offset, size, source.strides[i]});
        offset += size;
    }
    return planes;
}

void BM_RawToBgr_Libyuv(benchmark::State& state) {
    const Source source = MakeSource(state.range(0) != 0);
    const std::vector<capture::pipewire::Plane> planes = Planes(source);
    capture::Frame frame;
    // frame and scratch live outside the loop, so every iteration converts into the same objects.
    std::vector<std::uint8_t> scratch;
    for (auto _ : state) {
        if (!capture::pipewire::ConvertRawFrame(source.spa, kWidth, kHeight, planes, frame, scratch)) state.SkipWithError("refused");
        benchmark::DoNotOptimize(frame.bgr.data());
    }
    state.SetLabel(state.range(0) ? "NV12" : "YUY2");
}

void BM_RawToBgr_Swscale(benchmark::State& state) {
    const Source source = MakeSource(state.range(0) != 0);
    const std::vector<capture::pipewire::Plane> planes = Planes(source);
    // The context is built once, outside the timed loop. SWS_POINT with equal input and output
    // sizes leaves only the format conversion to do.
    SwsContext* context =
        sws_getContext(kWidth, kHeight, source.av, kWidth, kHeight, AV_PIX_FMT_BGR24, SWS_POINT, nullptr, nullptr, nullptr);
    capture::Frame frame;
    frame.Resize(kWidth, kHeight);
    const std::uint8_t* in[4] = {};
    int inStrides[4] = {};
    // Unused plane slots stay null with stride 0. YUY2 fills one slot and NV12 fills two.
    for (std::size_t i = 0; i < planes.size(); ++i) {
        in[i] = planes[i].data;
        inStrides[i] = planes[i].stride;
    }
    // The BGR output is one packed plane with the frame's stride.
    std::uint8_t* out[4] = {frame.bgr.data()};
    int outStrides[4] = {frame.Stride()};
    for (auto _ : state) {
        sws_scale(context, in, inStrides, 0, kHeight, out, outStrides);
        benchmark::DoNotOptimize(frame.bgr.data());
    }
    sws_freeContext(context);
    state.SetLabel(state.range(0) ? "NV12" : "YUY2");
}

void BM_RawToBgr_CopyFloor(benchmark::State& state) {
    // 2,764,800 bytes, one 1280 x 720 BGR frame, copied each iteration.
    std::vector<std::uint8_t> from(static_cast<std::size_t>(kWidth) * kHeight * 3, 1), to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
    }
}

// Argument 0 runs YUY2 and argument 1 runs NV12, for both conversions.
BENCHMARK(BM_RawToBgr_Libyuv)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawToBgr_Swscale)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawToBgr_CopyFloor)->Unit(benchmark::kMicrosecond);

}  // namespace
