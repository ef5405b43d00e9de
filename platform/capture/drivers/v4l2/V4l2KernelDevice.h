#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/drivers/v4l2/V4l2Device.h"

struct v4lconvert_data;

namespace capture::v4l2 {

// A device node of the kernel, reached through the C library's open, ioctl,
// mmap, poll and close, so that the desktop's compatibility shims (which catch
// only those) can stand in for the node. Formats the device does not send are
// converted by libv4lconvert, whose own queries come through the same calls.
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
    // A buffer of a converted stream: the device's frame, mapped here, and the
    // converted frame that the caller's Mapping shows.
    struct ConvertedBuffer {
        void* source = nullptr;
        std::size_t sourceSize = 0;
        std::unique_ptr<std::uint8_t[]> frame;
    };

    // Created on first use: it asks the device for its formats, which listing
    // the devices has no need of.
    v4lconvert_data* Converter() const;
    // The format the caller sees: the device's own, or the one converted to.
    int CurrentFormat(v4l2_format* format) const;
    // Converts the device's frame in buffer into the buffer's converted frame;
    // a frame that does not convert comes back marked as broken.
    void ConvertBuffer(v4l2_buffer* buffer) const;
    void ReleaseConvertedBuffers();
    // A capture buffer in mapped memory: the one description every buffer
    // operation starts from.
    static v4l2_buffer MmapBuffer(std::uint32_t index);
    // For requests that may change the device; EINTR is retried.
    int Ioctl(unsigned long request, void* arg);
    // For requests that only read.
    int Query(unsigned long request, void* arg) const;

    int fd_ = -1;
    mutable v4lconvert_data* converter_ = nullptr;
    // While converting: the device's format and the one the caller asked for.
    bool converting_ = false;
    v4l2_format source_{};
    v4l2_format converted_{};
    mutable std::vector<ConvertedBuffer> convertedBuffers_;
    std::vector<std::uint8_t> readSource_;
};

// Device nodes /dev/videoN that capture video, sorted by N.
std::vector<std::string> ListCaptureDevices();

}  // namespace capture::v4l2
