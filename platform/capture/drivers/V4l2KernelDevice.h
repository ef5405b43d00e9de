#pragma once

#include <string>
#include <vector>

#include "capture/drivers/V4l2Device.h"

namespace capture::v4l2 {

// A device node of the kernel, reached through libv4l2 so that its format
// conversion works.
class KernelDevice final : public Device {
public:
    KernelDevice() = default;
    ~KernelDevice() override { Close(); }

    int Open(const std::string& path) override;
    void Close() override;
    bool IsOpen() const override { return fd_ >= 0; }

    int Capabilities(std::uint32_t* caps) const override;

    std::vector<PixelFormatInfo> PixelFormats() const override;
    std::vector<FrameSize> FrameSizes(std::uint32_t fourcc) const override;
    int GetFormat(v4l2_pix_format* format) const override;
    int SetFormat(v4l2_pix_format* format) override;
    int FrameInterval(v4l2_fract* perFrame) const override;

    int RequestBuffers(std::uint32_t* count) override;
    int QueryBuffer(std::uint32_t index, v4l2_buffer* buffer) const override;
    Mapping Map(const v4l2_buffer& buffer, int* error) const override;
    int QueueBuffer(std::uint32_t index) override;
    int DequeueBuffer(v4l2_buffer* buffer) override;
    int StreamOn() override;
    int StreamOff() override;

    long Read(void* buffer, std::size_t size) override;
    int Poll(int timeoutMs) const override;

    int QueryControl(v4l2_queryctrl* query) const override;
    int QueryMenu(v4l2_querymenu* menu) const override;
    int GetControl(std::uint32_t id, std::int32_t* value) const override;
    int SetControl(std::uint32_t id, std::int32_t value) override;

private:
    // A capture buffer in mapped memory: the one description every buffer
    // operation starts from.
    static v4l2_buffer MmapBuffer(std::uint32_t index);
    // For requests that may change the device; EINTR is retried.
    int Ioctl(unsigned long request, void* arg);
    // For requests that only read.
    int Query(unsigned long request, void* arg) const;

    int fd_ = -1;
};

}  // namespace capture::v4l2

namespace capture {

// Device nodes /dev/videoN that capture video, sorted by N.
std::vector<std::string> ListV4l2CaptureDevices();

}  // namespace capture
