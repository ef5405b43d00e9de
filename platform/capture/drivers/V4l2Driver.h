#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture/CaptureDriver.h"
#include "capture/Clock.h"
#include "capture/Frame.h"
#include "capture/FrameHistory.h"
#include "capture/drivers/V4l2BrokenFrames.h"
#include "capture/drivers/V4l2Device.h"
#include "capture/drivers/V4l2Mjpeg.h"
#include "capture/drivers/V4l2Watchdog.h"

namespace capture {

// Capture from a V4L2 device node such as /dev/video0, delivering BGR24 frames:
// Motion JPEG decoded here, every other source converted by libv4l2.
// Every failure is logged once to capture.v4l2 with the device and the system's
// reason; a stream that goes quiet is restarted once, then let go.
class V4l2Driver final : public CaptureDriver {
public:
    explicit V4l2Driver(std::string devicePath, const Clock& clock = FrameClock());
    ~V4l2Driver() override;
    V4l2Driver(const V4l2Driver&) = delete;
    V4l2Driver& operator=(const V4l2Driver&) = delete;

    bool Open() override;
    void Close() override;
    const Frame* CurrentFrame() override;
    const Frame* WaitFrame(int timeoutMs) override;
    void KeepFrames(std::size_t depth) override { m_history.SetDepth(depth); }
    std::vector<const Frame*> FramesAfter(std::uint64_t sequence) override;
    bool ShowSourceDialog(QWidget* parent) override;
    bool ShowFormatDialog(QWidget* parent) override;

    const std::string& DevicePath() const { return m_path; }
    bool IsOpen() const { return m_device.IsOpen(); }
    // True while the device streams Motion JPEG that this driver decodes.
    bool DecodesMotionJpeg() const { return IsOpen() && m_mjpeg; }

private:
    enum class Io { None, Mmap, Read };
    enum class Start { Ok, Unsupported, Failed };
    // The first step that failed, and the errno value (0 when there is none).
    struct Failure {
        std::string step;
        int error = 0;
    };

    bool Fail(std::string step, int error);
    bool FailFormat(int width, int height, int error);
    void LogFailure();

    bool OpenDevice();
    bool ChooseFormat();
    int SetCaptureFormat(std::uint32_t source, int width, int height);
    int SetMotionJpegFormat(std::uint32_t source, int width, int height);
    void LogBrokenFrames(const v4l2::BrokenFrameBursts::Burst& burst) const;
    bool StartStreaming();
    Start StartMmap();
    void StopStreaming();
    int QueueAll();
    bool RestartStream();
    void StartWatchdog();
    bool WatchForStall();
    bool Suspend();
    bool ApplyFormat(std::uint32_t source, int width, int height);
    bool DrainBuffers();
    bool DrainReads();
    bool NoteIoError();
    std::size_t FrameBytes() const;
    // False, and no new frame, unless used bytes of data hold a whole frame.
    // timeNs is when it was taken; kernelSequence, when the device numbers its
    // frames, lets frames it skipped show as a gap in the sequence numbers.
    bool TakeFrame(const std::uint8_t* data, std::size_t used, std::int64_t timeNs, std::optional<std::uint32_t> kernelSequence);

    std::string m_path;
    const Clock& m_clock;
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
    bool m_mjpeg = false;
    v4l2::MjpegDecoder m_decoder;
    v4l2::BrokenFrameBursts m_broken;
    int m_ioErrors = 0;
    Failure m_failure;
    v4l2::StallWatchdog m_watchdog;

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

}  // namespace capture
