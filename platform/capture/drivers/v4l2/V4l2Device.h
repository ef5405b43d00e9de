#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <linux/videodev2.h>

namespace capture::v4l2 {

// One buffer of the device mapped into our memory; unmapped on destruction by
// the device that mapped it.
class Mapping {
public:
    using Unmap = void (*)(void* data, std::size_t size);

    Mapping() = default;
    Mapping(void* data, std::size_t size, Unmap unmap) : data_(data), size_(size), unmap_(unmap) {}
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
    Unmap unmap_ = nullptr;
};

struct PixelFormatInfo {
    std::uint32_t fourcc = 0;
    std::string description;
    bool emulated = false;  // produced by libv4lconvert, not by the device
    bool compressed = false;
};

struct FrameSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const FrameSize&, const FrameSize&) = default;
};

// The one door to a device: the driver and its dialogs reach the device
// through these typed operations alone, so that one place knows the descriptor
// and a test can put a scripted camera behind them. Each operation answers 0
// or the errno value, never an exception; EINTR may come back too, which the
// caller takes as "nothing now". What only reads is const; what changes the
// device (its format, its buffers, its controls) is not, so a holder of a
// const device can look but not touch.
class Device {
public:
    Device() = default;
    virtual ~Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Opens read-write and non-blocking.
    virtual int Open(const std::string& path) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;

    // The capabilities of this node (its device caps where it has them).
    virtual int Capabilities(std::uint32_t* caps) const = 0;

    // Formats of the capture stream.
    virtual std::vector<PixelFormatInfo> PixelFormats() const = 0;
    // Sizes offered for one pixel format: the discrete list, or for stepwise and
    // continuous ranges the common sizes that fit the range. Empty when the
    // device does not enumerate sizes.
    virtual std::vector<FrameSize> FrameSizes(std::uint32_t fourcc) const = 0;
    virtual int GetFormat(v4l2_pix_format* format) const = 0;
    // In: the wanted format; out: what the device made of it.
    virtual int SetFormat(v4l2_pix_format* format) = 0;
    // Time per frame of the current format.
    virtual int FrameInterval(v4l2_fract* perFrame) const = 0;

    // Memory-mapped streaming. count is asked for and answered; 0 gives the
    // buffers back.
    virtual int RequestBuffers(std::uint32_t* count) = 0;
    virtual int QueryBuffer(std::uint32_t index, v4l2_buffer* buffer) const = 0;
    // Maps the buffer that QueryBuffer described; invalid Mapping and *error set on failure.
    virtual Mapping Map(const v4l2_buffer& buffer, int* error) const = 0;
    virtual int QueueBuffer(std::uint32_t index) = 0;
    // EAGAIN when nothing is ready.
    virtual int DequeueBuffer(v4l2_buffer* buffer) = 0;
    virtual int StreamOn() = 0;
    virtual int StreamOff() = 0;

    // Bytes read, or the negated errno value (-EAGAIN when nothing is ready).
    virtual long Read(void* buffer, std::size_t size) = 0;
    // Waits up to timeoutMs for the device to become readable: >0 readable,
    // 0 timed out, negated errno value on failure.
    virtual int Poll(int timeoutMs) const = 0;

    // Controls, by id.
    virtual int QueryControl(v4l2_queryctrl* query) const = 0;
    virtual int QueryMenu(v4l2_querymenu* menu) const = 0;
    virtual int GetControl(std::uint32_t id, std::int32_t* value) const = 0;
    virtual int SetControl(std::uint32_t id, std::int32_t value) = 0;
};

// Motion JPEG, under either of its names.
inline bool IsMotionJpeg(std::uint32_t fourcc) { return fourcc == V4L2_PIX_FMT_MJPEG || fourcc == V4L2_PIX_FMT_JPEG; }
// "YUYV", with unprintable bytes shown as '.'.
std::string FourccText(std::uint32_t fourcc);
// The system's text for an errno value.
std::string ErrorText(int error);

}  // namespace capture::v4l2
