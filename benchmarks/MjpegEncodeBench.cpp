// A recording's Motion JPEG compression of camera-like frames (a webcam's
// Motion JPEG decoded, CameraFrames.h): the recorder's compressor against the
// way the recorder compressed before, swscale's conversion to planar 4:2:0
// and FFmpeg's own encoder at the same quantiser, kept here as the yardstick.
// Each row reports the compressed size of a frame and its PSNR against the
// source; the pair times both in turns on one core.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <benchmark/benchmark.h>

#include <turbojpeg.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "CameraFrames.h"
#include "capture/recording/AviFileWriter.h"
#include "capture/recording/jpeg/MotionJpegEncoder.h"

namespace {

constexpr int kDistinctFrames = 2;  // so kept Huffman tables meet a frame they were not fitted to

const std::vector<capture::Frame>& Frames(int width, int height) {
    static std::vector<capture::Frame> hd, uhd;
    std::vector<capture::Frame>& frames = width > 1920 ? uhd : hd;
    if (frames.empty()) {
        for (int n = 0; n < kDistinctFrames; ++n) frames.push_back(bench::CameraLikeDecoded(width, height, 85, n + 1));
    }
    return frames;
}

// Compresses one frame into out; false on failure.
using Compressor = std::function<bool(const capture::Frame&, std::vector<std::uint8_t>&)>;

Compressor Ours(int width, int height, int quality) {
    auto encoder = std::make_shared<capture::MotionJpegEncoder>();
    if (!encoder->Open(width, height, quality)) return nullptr;
    return [encoder](const capture::Frame& frame, std::vector<std::uint8_t>& out) {
        return encoder->Encode(frame.bgr.data(), frame.Stride(), out);
    };
}

struct FfmpegReference {
    AVCodecContext* encoder = nullptr;
    AVFrame* picture = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* scaler = nullptr;
    ~FfmpegReference() {
        avcodec_free_context(&encoder);
        av_frame_free(&picture);
        av_packet_free(&packet);
        sws_freeContext(scaler);
    }
};

Compressor Reference(int width, int height, int quality) {
    auto r = std::make_shared<FfmpegReference>();
    const AVCodec* mjpeg = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    r->encoder = avcodec_alloc_context3(mjpeg);
    r->encoder->width = width;
    r->encoder->height = height;
    r->encoder->pix_fmt = AV_PIX_FMT_YUVJ420P;
    r->encoder->color_range = AVCOL_RANGE_JPEG;
    r->encoder->time_base = AVRational{1, 30};
    r->encoder->flags |= AV_CODEC_FLAG_QSCALE;
    r->encoder->global_quality = capture::MotionJpegQscale(quality) * FF_QP2LAMBDA;
    r->encoder->qmin = 1;
    r->encoder->qmax = 31;
    r->encoder->thread_count = 1;
    if (avcodec_open2(r->encoder, mjpeg, nullptr) < 0) return nullptr;
    r->picture = av_frame_alloc();
    r->picture->format = AV_PIX_FMT_YUVJ420P;
    r->picture->width = width;
    r->picture->height = height;
    r->picture->color_range = AVCOL_RANGE_JPEG;
    if (av_frame_get_buffer(r->picture, 0) < 0) return nullptr;
    r->packet = av_packet_alloc();
    r->scaler = sws_getContext(width, height, AV_PIX_FMT_BGR24, width, height, AV_PIX_FMT_YUV420P, SWS_BILINEAR | SWS_ACCURATE_RND, nullptr,
                               nullptr, nullptr);
    const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
    sws_setColorspaceDetails(r->scaler, coefficients, 1, coefficients, 1, 0, 1 << 16, 1 << 16);
    return [r, pts = std::int64_t{0}](const capture::Frame& frame, std::vector<std::uint8_t>& out) mutable {
        if (av_frame_make_writable(r->picture) < 0) return false;
        const std::uint8_t* source[] = {frame.bgr.data()};
        const int stride[] = {frame.Stride()};
        sws_scale(r->scaler, source, stride, 0, frame.height, r->picture->data, r->picture->linesize);
        r->picture->pts = pts++;
        r->picture->quality = r->encoder->global_quality;
        if (avcodec_send_frame(r->encoder, r->picture) < 0 || avcodec_receive_packet(r->encoder, r->packet) < 0) return false;
        out.assign(r->packet->data, r->packet->data + r->packet->size);
        av_packet_unref(r->packet);
        return true;
    };
}

capture::Frame DecodeJpeg(const std::vector<std::uint8_t>& jpeg, int width, int height) {
    capture::Frame frame;
    frame.Resize(width, height);
    tjhandle decoder = tjInitDecompress();
    tjDecompress2(decoder, jpeg.data(), static_cast<unsigned long>(jpeg.size()), frame.bgr.data(), width, frame.Stride(), height, TJPF_BGR,
                  TJFLAG_ACCURATEDCT);
    tjDestroy(decoder);
    return frame;
}

void Encode(benchmark::State& state, bool ours, int width, int height, int quality) {
    const std::vector<capture::Frame>& frames = Frames(width, height);
    Compressor compress = ours ? Ours(width, height, quality) : Reference(width, height, quality);
    if (!compress) {
        state.SkipWithError("cannot start the encoder");
        return;
    }
    std::vector<std::uint8_t> out;
    double bytes = 0, psnr = 0;
    std::int64_t n = 0;
    for (auto _ : state) {
        const capture::Frame& frame = frames[static_cast<std::size_t>(n) % frames.size()];
        if (!compress(frame, out)) {
            state.SkipWithError("cannot compress");
            break;
        }
        // The picture's quality, from the first frames only (a decode is no part of the timing).
        if (n < kDistinctFrames) {
            state.PauseTiming();
            psnr += bench::Psnr(frame, DecodeJpeg(out, width, height));
            state.ResumeTiming();
        }
        bytes += static_cast<double>(out.size());
        ++n;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["kib_per_frame"] = n ? bytes / 1024.0 / static_cast<double>(n) : 0;
    state.counters["psnr_db"] = psnr / std::min<double>(static_cast<double>(n), kDistinctFrames);
}

bench::Work EncodeWork(bool ours, int width, int height, int quality) {
    Compressor compress = ours ? Ours(width, height, quality) : Reference(width, height, quality);
    const std::vector<capture::Frame>* frames = &Frames(width, height);
    auto out = std::make_shared<std::vector<std::uint8_t>>();
    // One frame before the timing, for both sides: a pair at 4K runs few
    // calls, and the first of ours fits its Huffman tables (twice the work,
    // which a recording pays on one frame in MotionJpegEncoder::kRefitEvery).
    if (compress) compress((*frames)[0], *out);
    return [=, n = std::size_t{1}]() mutable {
        if (!compress || !compress((*frames)[n++ % frames->size()], *out)) std::abort();
    };
}

const bool registered = [] {
    struct Size {
        int width, height;
    };
    for (const Size s : {Size{1920, 1080}, Size{3840, 2160}}) {
        for (const int quality : {75, 90}) {
            const std::string suffix = bench::SizeName(s.width, s.height) + "/q" + std::to_string(quality);
            bench::Register(
                "MjpegEncode/camera-like/" + suffix, [=](benchmark::State& st) { Encode(st, true, s.width, s.height, quality); },
                benchmark::kMillisecond);
            bench::Register(
                "MjpegEncodeFfmpegReference/camera-like/" + suffix,
                [=](benchmark::State& st) { Encode(st, false, s.width, s.height, quality); }, benchmark::kMillisecond);
            bench::RegisterPair(
                "Pair/MjpegEncodeVsFfmpegReference/" + suffix, [=] { return EncodeWork(true, s.width, s.height, quality); },
                [=] { return EncodeWork(false, s.width, s.height, quality); });
        }
    }
    return true;
}();

}  // namespace
