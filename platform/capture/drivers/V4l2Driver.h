#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture/CaptureDriver.h"
#include "capture/FrameHistory.h"
#include "capture/Frame.h"

namespace capture {

namespace v4l2 {

// One buffer of the device mapped into our memory; unmapped on destruction.
class Mapping {
public:
    Mapping() = default;
    Mapping(void* data, std::size_t size) : m_data(data), m_size(size) {}
    ~Mapping() { Reset(); }
    Mapping(Mapping&& other) noexcept;
    Mapping& operator=(Mapping&& other) noexcept;
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;

    const std::uint8_t* Data() const { return static_cast<const std::uint8_t*>(m_data); }
    std::size_t Size() const { return m_size; }
    bool Valid() const { return m_data != nullptr; }
    void Reset();

private:
    void* m_data = nullptr;
    std::size_t m_size = 0;
};

// The one door to a device: every access to it goes through libv4l2 here, so
// that format conversion works and there is a single place that knows the
// descriptor. Errors come back as errno values, never as exceptions.
class Device {
public:
    Device() = default;
    ~Device() { Close(); }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Opens read-write and non-blocking; 0 on success, else the errno value.
    int Open(const std::string& path);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

    // 0 on success, else the errno value; EINTR is retried.
    int Ioctl(unsigned long request, void* arg) const;
    // Bytes read, or the negated errno value (-EAGAIN when nothing is ready).
    long Read(void* buffer, std::size_t size) const;
    // Waits up to timeoutMs for the device to become readable: >0 readable,
    // 0 timed out, negated errno value on failure.
    int Poll(int timeoutMs) const;
    // Maps the buffer that QUERYBUF described; invalid Mapping and *error set on failure.
    Mapping Map(std::size_t length, std::int64_t offset, int* error) const;

private:
    int m_fd = -1;
};

struct PixelFormatInfo {
    std::uint32_t fourcc = 0;
    std::string description;
    bool emulated = false;  // produced by libv4l2's conversion, not by the device
};

struct FrameSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const FrameSize&, const FrameSize&) = default;
};

// Capture formats as the device (through libv4l2) lists them.
std::vector<PixelFormatInfo> EnumeratePixelFormats(const Device& device);
// Sizes offered for one pixel format: the discrete list, or for stepwise and
// continuous ranges the common sizes that fit the range. Empty when the device
// does not enumerate sizes.
std::vector<FrameSize> EnumerateFrameSizes(const Device& device, std::uint32_t fourcc);
// "YUYV", with unprintable bytes shown as '.'.
std::string FourccText(std::uint32_t fourcc);

}  // namespace v4l2

// Capture from a V4L2 device node such as /dev/video0, delivering BGR24 frames.
class V4l2Driver final : public CaptureDriver {
public:
    explicit V4l2Driver(std::string devicePath);
    ~V4l2Driver() override;
    V4l2Driver(const V4l2Driver&) = delete;
    V4l2Driver& operator=(const V4l2Driver&) = delete;

    bool Open() override;
    void Close() override;
    const Frame* CurrentFrame() override;
    const Frame* WaitFrame(int timeoutMs) override;
    void KeepFrames(std::size_t depth) override { m_history.SetDepth(depth); }
    std::vector<const Frame*> FramesAfter(std::uint64_t sequence) override;
    double FramesPerSecond() const override;
    bool ShowSourceDialog(QWidget* parent) override;
    bool ShowFormatDialog(QWidget* parent) override;

    const std::string& DevicePath() const { return m_path; }
    bool IsOpen() const { return m_device.IsOpen(); }

private:
    enum class Io { None, Mmap, Read };
    enum class Start { Ok, Unsupported, Failed };

    bool OpenDevice();
    bool ChooseFormat();
    int SetCaptureFormat(std::uint32_t source, int width, int height);
    bool StartStreaming();
    Start StartMmap();
    void StopStreaming();
    bool Suspend();
    bool ApplyFormat(std::uint32_t source, int width, int height);
    void UpdateFramesPerSecond();
    bool DrainBuffers();
    bool DrainReads();
    bool NoteIoError();
    std::size_t FrameBytes() const;
    // False, and no new frame, unless used bytes of data hold a whole frame.
    // timeNs is when it was taken; kernelSequence, when the device numbers its
    // frames, lets frames it skipped show as a gap in the sequence numbers.
    bool TakeFrame(const std::uint8_t* data, std::size_t used, std::int64_t timeNs, std::optional<std::uint32_t> kernelSequence);

    std::string m_path;
    v4l2::Device m_device;
    std::uint32_t m_caps = 0;
    Io m_io = Io::None;
    bool m_streaming = false;
    std::vector<v4l2::Mapping> m_buffers;
    std::vector<std::uint32_t> m_dequeued;
    std::vector<std::uint8_t> m_readBuffer;
    std::vector<std::uint8_t> m_readLatest;

    int m_width = 0;
    int m_height = 0;
    std::size_t m_bytesPerLine = 0;
    std::size_t m_sizeImage = 0;
    double m_fps = 30.0;
    int m_ioErrors = 0;

    Frame m_frame;
    bool m_haveFrame = false;
    std::uint64_t m_sequence = 0;  // kept across reopening so consumers never see it go back
    bool m_haveKernelSequence = false;
    std::uint32_t m_kernelSequence = 0;  // the device's number of the last frame taken in this stream
    FrameHistory m_history;

    // The user's choice in the format dialog, applied again by the next Open.
    std::uint32_t m_chosenSource = 0;
    int m_chosenWidth = 0;
    int m_chosenHeight = 0;
};

// Device nodes /dev/videoN that capture video, sorted by N.
std::vector<std::string> ListV4l2CaptureDevices();

}  // namespace capture
