#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <vector>

#include "capture/drivers/v4l2/V4l2Device.h"

namespace bench {

// A webcam behind the V4L2 driver's device seam that sends Motion JPEG at its
// own pace, as a real one does: a frame every period on the monotonic clock,
// whether or not anyone takes it (a frame not taken in time is dropped, as a
// camera with every buffer queued drops it). Each buffer holds one of the
// given frames from the start, so taking a frame costs this process nothing
// but the driver's own work, as with a camera's DMA.
class PacedMjpegCamera final : public capture::v4l2::Device {
public:
    PacedMjpegCamera(int width, int height, std::vector<std::vector<std::uint8_t>> frames, int framesPerSecond);

    // Frames the driver took.
    std::uint64_t Taken() const { return taken_; }

    int Open(const std::string& path) override;
    void Close() override { open_ = false; }
    bool IsOpen() const override { return open_; }
    int Capabilities(std::uint32_t* caps) const override;
    std::vector<capture::v4l2::PixelFormatInfo> PixelFormats() const override;
    std::vector<capture::v4l2::FrameSize> FrameSizes(std::uint32_t fourcc) const override;
    int GetFormat(v4l2_pix_format* format) const override;
    int SetFormat(v4l2_pix_format* format) override;
    int FrameInterval(v4l2_fract* perFrame) const override;
    int RequestBuffers(std::uint32_t* count) override;
    int QueryBuffer(std::uint32_t index, v4l2_buffer* buffer) const override;
    capture::v4l2::Mapping Map(const v4l2_buffer& buffer, int* error) const override;
    int QueueBuffer(std::uint32_t index) override;
    int DequeueBuffer(v4l2_buffer* buffer) override;
    int StreamOn() override;
    int StreamOff() override;
    long Read(void*, std::size_t) override { return -EINVAL; }
    int Poll(int timeoutMs) const override;
    int QueryControl(v4l2_queryctrl*) const override { return EINVAL; }
    int QueryMenu(v4l2_querymenu*) const override { return EINVAL; }
    int GetControl(std::uint32_t, std::int32_t*) const override { return EINVAL; }
    int SetControl(std::uint32_t, std::int32_t) override { return EINVAL; }

private:
    using Clock = std::chrono::steady_clock;
    // Frames due by now that nobody took are dropped: only the newest waits.
    bool Ready() const;

    int width_;
    int height_;
    std::vector<std::vector<std::uint8_t>> frames_;
    Clock::duration period_;
    std::size_t largest_ = 0;
    bool open_ = false;
    bool streaming_ = false;
    mutable std::vector<std::vector<std::uint8_t>> buffers_;
    std::deque<std::uint32_t> queued_;
    Clock::time_point nextDue_{};
    std::uint32_t sequence_ = 0;
    std::uint64_t taken_ = 0;
};

}  // namespace bench
