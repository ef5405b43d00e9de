// A Motion JPEG camera's frame at 1920 x 1080 decoded into BGR, the two ways a
// V4L2 device's frames can take: libv4l2's converter (what libv4l2 does when
// it converts Motion JPEG for a program asking BGR24), and the driver's own
// TurboJPEG decoder (what the V4L2 driver does for Motion JPEG streams); on
// the test pattern with grain and on camera-like frames (CameraFrames.h).
// Then the decode of only what the main form's panel shows, its top-left
// 357 x 297, against the whole frame's, and the whole preview path (decode
// and conversion to the window's pixels) both ways.

#include <benchmark/benchmark.h>

#include <libv4l-plugin.h>
#include <libv4lconvert.h>
#include <linux/videodev2.h>
#include <turbojpeg.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <QImage>
#include <QSize>

#include "BenchSupport.h"
#include "CameraFrames.h"
#include "capture/Frame.h"
#include "capture/PreviewPicture.h"
#include "capture/drivers/PatternDriver.h"
#include "capture/stream/MjpegDecoder.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// The main form's capture window, inside its group box.
constexpr int kPanelWidth = 357;
constexpr int kPanelHeight = 297;

// The test pattern with grain, encoded as webcams do: 4:2:2 at quality 80. A
// pattern compresses far better than a camera's picture (about 20 KB a frame).
const std::vector<std::uint8_t>& PatternJpeg() {
    static const std::vector<std::uint8_t> jpeg = [] {
        capture::PatternDriver pattern;
        pattern.SetSize(kWidth, kHeight);
        pattern.SetNoise(8);
        capture::Frame frame;
        pattern.Render(0, frame);
        tjhandle encoder = tjInitCompress();
        unsigned char* data = nullptr;
        unsigned long size = 0;
        std::vector<std::uint8_t> bytes;
        if (tjCompress2(encoder, frame.bgr.data(), kWidth, frame.Stride(), kHeight, TJPF_BGR, &data, &size, TJSAMP_422, 80, 0) == 0)
            bytes.assign(data, data + size);
        tjFree(data);
        tjDestroy(encoder);
        return bytes;
    }();
    return jpeg;
}

// libv4l2's converter wants a device to ask; this one is a Motion JPEG camera
// that answers only what the converter asks when it is made.
int CameraIoctl(void*, int, unsigned long request, void* arg) {
    if (request == VIDIOC_QUERYCAP) {
        auto* cap = static_cast<v4l2_capability*>(arg);
        *cap = v4l2_capability{};
        std::strcpy(reinterpret_cast<char*>(cap->driver), "bench");
        cap->capabilities = cap->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
        return 0;
    }
    if (request == VIDIOC_ENUM_FMT && static_cast<v4l2_fmtdesc*>(arg)->index == 0) {
        auto* desc = static_cast<v4l2_fmtdesc*>(arg);
        desc->pixelformat = V4L2_PIX_FMT_MJPEG;
        desc->flags = V4L2_FMT_FLAG_COMPRESSED;
        return 0;
    }
    errno = EINVAL;
    return -1;
}
ssize_t NoRead(void*, int, void*, size_t) {
    errno = EINVAL;
    return -1;
}
ssize_t NoWrite(void*, int, const void*, size_t) {
    errno = EINVAL;
    return -1;
}
libv4l_dev_ops kCameraOps = {nullptr, nullptr, CameraIoctl, NoRead, NoWrite, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

void DecodeThroughLibv4l2(benchmark::State& state) {
    const std::vector<std::uint8_t>& jpeg = PatternJpeg();
    v4lconvert_data* converter = v4lconvert_create_with_dev_ops(-1, nullptr, &kCameraOps);
    if (converter == nullptr || jpeg.empty()) {
        state.SkipWithError("no converter or no frame");
        return;
    }
    v4l2_format source{}, target{};
    source.type = target.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    source.fmt.pix.width = kWidth;
    source.fmt.pix.height = kHeight;
    source.fmt.pix.pixelformat = V4L2_PIX_FMT_MJPEG;
    source.fmt.pix.field = V4L2_FIELD_NONE;
    target.fmt.pix = source.fmt.pix;
    target.fmt.pix.pixelformat = V4L2_PIX_FMT_BGR24;
    target.fmt.pix.bytesperline = kWidth * 3;
    target.fmt.pix.sizeimage = kWidth * kHeight * 3;
    std::vector<std::uint8_t> bgr(target.fmt.pix.sizeimage);
    for (auto _ : state) {
        const int got = v4lconvert_convert(converter, &source, &target, const_cast<std::uint8_t*>(jpeg.data()),
                                           static_cast<int>(jpeg.size()), bgr.data(), static_cast<int>(bgr.size()));
        if (got != static_cast<int>(bgr.size())) state.SkipWithError(v4lconvert_get_error_message(converter));
        benchmark::DoNotOptimize(bgr.data());
    }
    v4lconvert_destroy(converter);
}

const std::vector<std::uint8_t>& CameraJpeg(int quality) {
    static const std::vector<std::uint8_t> q80 = bench::CameraLikeJpeg(kWidth, kHeight, 80);
    static const std::vector<std::uint8_t> q85 = bench::CameraLikeJpeg(kWidth, kHeight, 85);
    return quality == 80 ? q80 : q85;
}

void Decode(benchmark::State& state, const std::vector<std::uint8_t>& jpeg) {
    capture::MjpegDecoder decoder;
    capture::Frame frame;
    for (auto _ : state) {
        if (!decoder.Decode(jpeg.data(), jpeg.size(), kWidth, kHeight, frame)) state.SkipWithError(decoder.Reason().c_str());
        benchmark::DoNotOptimize(frame.bgr.data());
    }
    state.counters["frame_kib"] = static_cast<double>(jpeg.size()) / 1024.0;
}

void DecodeTopLeft(benchmark::State& state, const std::vector<std::uint8_t>& jpeg) {
    capture::MjpegDecoder decoder;
    capture::Frame frame;
    for (auto _ : state) {
        if (!decoder.DecodeTopLeft(jpeg.data(), jpeg.size(), kWidth, kHeight, kPanelWidth, kPanelHeight, frame))
            state.SkipWithError(decoder.Reason().c_str());
        benchmark::DoNotOptimize(frame.bgr.data());
    }
    state.counters["frame_kib"] = static_cast<double>(jpeg.size()) / 1024.0;
}

// A camera frame to the panel's picture: decoded whole or only where shown,
// then converted to the window's pixels as the capture view does.
bench::Work PreviewPath(bool topLeft, int quality) {
    auto decoder = std::make_shared<capture::MjpegDecoder>();
    auto frame = std::make_shared<capture::Frame>();
    auto picture = std::make_shared<QImage>();
    const std::vector<std::uint8_t>* jpeg = &CameraJpeg(quality);
    return [=] {
        const bool ok = topLeft ? decoder->DecodeTopLeft(jpeg->data(), jpeg->size(), kWidth, kHeight, kPanelWidth, kPanelHeight, *frame)
                                : decoder->Decode(jpeg->data(), jpeg->size(), kWidth, kHeight, *frame);
        if (!ok) std::abort();
        capture::ConvertToPreview(*frame, *picture, QSize(kPanelWidth, kPanelHeight));
    };
}

void DecodeOurselves(benchmark::State& state) {
    const std::vector<std::uint8_t>& jpeg = PatternJpeg();
    capture::MjpegDecoder decoder;
    capture::Frame frame;
    for (auto _ : state) {
        if (!decoder.Decode(jpeg.data(), jpeg.size(), kWidth, kHeight, frame)) state.SkipWithError(decoder.Reason().c_str());
        benchmark::DoNotOptimize(frame.bgr.data());
    }
}

const bool registered = [] {
    bench::Register("MjpegDecodeLibv4l2/test-pattern/1920x1080", DecodeThroughLibv4l2);
    bench::Register("MjpegDecodeTurbo/test-pattern/1920x1080", DecodeOurselves);
    for (const int quality : {80, 85}) {
        const std::string suffix = "camera-like-q" + std::to_string(quality) + "/1920x1080";
        bench::Register("MjpegDecodeTurbo/" + suffix, [quality](benchmark::State& s) { Decode(s, CameraJpeg(quality)); });
        bench::Register("MjpegDecodeTopLeft/" + suffix, [quality](benchmark::State& s) { DecodeTopLeft(s, CameraJpeg(quality)); });
        bench::RegisterPair(
            "Pair/PreviewTopLeftVsWholeDecode/" + suffix, [quality] { return PreviewPath(true, quality); },
            [quality] { return PreviewPath(false, quality); });
    }
    return true;
}();

}  // namespace
