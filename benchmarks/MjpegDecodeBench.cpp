// A Motion JPEG camera's frame at 1920 x 1080 decoded into BGR, the two ways a
// V4L2 device's frames can take: libv4l2's converter (what libv4l2 does when
// it converts Motion JPEG for a program asking BGR24), and the driver's own
// TurboJPEG decoder (what the V4L2 driver does for Motion JPEG streams).

#include <benchmark/benchmark.h>

#include <libv4l-plugin.h>
#include <libv4lconvert.h>
#include <linux/videodev2.h>
#include <turbojpeg.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "BenchSupport.h"
#include "capture/Frame.h"
#include "capture/drivers/PatternDriver.h"
#include "capture/drivers/V4l2Mjpeg.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// The pattern with a camera's grain, encoded as webcams do: 4:2:2 at quality 80.
const std::vector<std::uint8_t>& CameraFrame() {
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
    const std::vector<std::uint8_t>& jpeg = CameraFrame();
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

void DecodeOurselves(benchmark::State& state) {
    const std::vector<std::uint8_t>& jpeg = CameraFrame();
    capture::v4l2::MjpegDecoder decoder;
    capture::Frame frame;
    for (auto _ : state) {
        if (!decoder.Decode(jpeg.data(), jpeg.size(), kWidth, kHeight, frame)) state.SkipWithError(decoder.Reason().c_str());
        benchmark::DoNotOptimize(frame.bgr.data());
    }
}

const bool registered = [] {
    bench::Register("MjpegDecodeLibv4l2/1920x1080", DecodeThroughLibv4l2);
    bench::Register("MjpegDecodeTurbo/1920x1080", DecodeOurselves);
    return true;
}();

}  // namespace
