// The encoder alone for JpegBench.cpp's CapJpgPic: libjpeg on the same pattern
// pixels that the panel shows, with the settings TJPEGImage uses, into memory.
// Apart from the form code, as libjpeg's header defines TRUE and FALSE.

#include <benchmark/benchmark.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>
// libjpeg's header needs size_t and FILE declared first.
#include <jpeglib.h>

#include "BenchSupport.h"
#include "JpegEncodeBench.h"

namespace {

constexpr int kQuality = 90;

struct ErrorManager {
    jpeg_error_mgr manager;
    std::jmp_buf escape;
};

[[noreturn]] void OnFatalError(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->escape, 1); }

// Returns the encoded size, or zero on failure.
unsigned long Encode(const capture::Frame& frame) {
    jpeg_compress_struct info{};
    ErrorManager errors{};
    unsigned char* out = nullptr;
    unsigned long size = 0;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = OnFatalError;
    if (setjmp(errors.escape)) {
        jpeg_destroy_compress(&info);
        std::free(out);
        return 0;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = static_cast<JDIMENSION>(frame.width);
    info.image_height = static_cast<JDIMENSION>(frame.height);
    info.input_components = 3;
    info.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&info);
    info.dct_method = JDCT_FLOAT;
    jpeg_set_quality(&info, kQuality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(frame.Row(static_cast<int>(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    benchmark::DoNotOptimize(out);
    std::free(out);
    return size;
}

void JpegEncode(benchmark::State& state, int width, int height) {
    const capture::Frame frame = bench::PatternFrame(width, height);
    for (auto _ : state) {
        if (Encode(frame) == 0) state.SkipWithError("libjpeg failed");
    }
}

const bool registered = [] {
    bench::Register("JpegEncode/640x480", [](benchmark::State& state) { JpegEncode(state, 640, 480); });
    bench::Register("JpegEncode/1920x1080", [](benchmark::State& state) { JpegEncode(state, 1920, 1080); });
    return true;
}();

}  // namespace

std::function<bench::Work()> bench::JpegEncodeWork(int width, int height) {
    return [=] {
        auto frame = std::make_shared<capture::Frame>(bench::PatternFrame(width, height));
        return bench::Work([frame] {
            if (Encode(*frame) == 0) std::abort();
        });
    };
}
