#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <linux/videodev2.h>

namespace capture::v4l2 {

// One buffer of the device mapped into our memory; unmapped on destruction.
class Mapping {
public:
    Mapping() = default;
    Mapping(void* data, std::size_t size) : data_(data), size_(size) {}
    ~Mapping() { Reset(); }
    Mapping(Mapping&& other) noexcept;
    Mapping& operator=(Mapping&& other) noexcept;
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;

    const std::uint8_t* Data() const { return static_cast<const std::uint8_t*>(data_); }
    std::size_t Size() const { return size_; }
    bool Valid() const { return data_ != nullptr; }
    void Reset();

private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

struct PixelFormatInfo {
    std::uint32_t fourcc = 0;
    std::string description;
    bool emulated = false;  // produced by libv4l2's conversion, not by the device
    bool compressed = false;
};

struct FrameSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const FrameSize&, const FrameSize&) = default;
};

// The one door to a device: every access goes through libv4l2 here, so that
// format conversion works and one place knows the descriptor. Each operation
// answers 0 or the errno value, never an exception. What only reads is const;
// what changes the device (its format, its buffers, its controls) is not, so a
// holder of a const device can look but not touch.
class Device {
public:
    Device() = default;
    ~Device() { Close(); }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Opens read-write and non-blocking.
    int Open(const std::string& path);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    const std::string& Path() const { return path_; }

    // The capabilities of this node (its device caps where it has them).
    int Capabilities(std::uint32_t* caps) const;

    // Formats of the capture stream.
    std::vector<PixelFormatInfo> PixelFormats() const;
    // Sizes offered for one pixel format: the discrete list, or for stepwise and
    // continuous ranges the common sizes that fit the range. Empty when the
    // device does not enumerate sizes.
    std::vector<FrameSize> FrameSizes(std::uint32_t fourcc) const;
    int GetFormat(v4l2_pix_format* format) const;
    // In: the wanted format; out: what the device made of it.
    int SetFormat(v4l2_pix_format* format);
    // Time per frame of the current format.
    int FrameInterval(v4l2_fract* perFrame) const;

    // Memory-mapped streaming. count is asked for and answered; 0 gives the
    // buffers back.
    int RequestBuffers(std::uint32_t* count);
    int QueryBuffer(std::uint32_t index, v4l2_buffer* buffer) const;
    // Maps the buffer that QueryBuffer described; invalid Mapping and *error set on failure.
    Mapping Map(const v4l2_buffer& buffer, int* error) const;
    int QueueBuffer(std::uint32_t index);
    // EAGAIN when nothing is ready.
    int DequeueBuffer(v4l2_buffer* buffer);
    int StreamOn();
    int StreamOff();

    // Bytes read, or the negated errno value (-EAGAIN when nothing is ready).
    long Read(void* buffer, std::size_t size);
    // Waits up to timeoutMs for the device to become readable: >0 readable,
    // 0 timed out, negated errno value on failure.
    int Poll(int timeoutMs) const;

    // Controls, by id.
    int QueryControl(v4l2_queryctrl* query) const;
    int QueryMenu(v4l2_querymenu* menu) const;
    int GetControl(std::uint32_t id, std::int32_t* value) const;
    int SetControl(std::uint32_t id, std::int32_t value);

private:
    // A capture buffer in mapped memory: the one description every buffer
    // operation starts from.
    static v4l2_buffer MmapBuffer(std::uint32_t index);
    // For requests that may change the device; EINTR is retried.
    int Ioctl(unsigned long request, void* arg);
    // For requests that only read.
    int Query(unsigned long request, void* arg) const;

    int fd_ = -1;
    std::string path_;
};

// Motion JPEG, under either of its names.
inline bool IsMotionJpeg(std::uint32_t fourcc) { return fourcc == V4L2_PIX_FMT_MJPEG || fourcc == V4L2_PIX_FMT_JPEG; }
// "YUYV", with unprintable bytes shown as '.'.
std::string FourccText(std::uint32_t fourcc);
// The system's text for an errno value.
std::string ErrorText(int error);

}  // namespace capture::v4l2

namespace capture {

// Device nodes /dev/videoN that capture video, sorted by N.
std::vector<std::string> ListV4l2CaptureDevices();

}  // namespace capture
