#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/CaptureDriver.h"
#include "capture/Clock.h"
#include "capture/Frame.h"
#include "capture/drivers/v4l2/V4l2Device.h"
#include "capture/stream/BrokenFrameBursts.h"
#include "capture/stream/CameraFrame.h"
#include "capture/stream/NewestCameraFrame.h"
#include "capture/stream/StallWatchdog.h"
#include "capture/stream/StreamFrames.h"

namespace capture {

// Capture from a V4L2 device node such as /dev/video0, delivering BGR24 frames:
// Motion JPEG decoded here, every other source converted by the device's
// libv4lconvert.
// Every failure is logged once to capture.v4l2 with the device and the system's
// reason; a stream that goes quiet is restarted once, then let go.
class V4l2Driver final : public CaptureDriver {
public:
    // Talks to the device at devicePath through device (the kernel's, or a test's).
    V4l2Driver(std::string devicePath, std::unique_ptr<v4l2::Device> device, const Clock& clock = FrameClock());
    ~V4l2Driver() override;
    V4l2Driver(const V4l2Driver&) = delete;
    V4l2Driver& operator=(const V4l2Driver&) = delete;

    bool Open() override;
    void Close() override;
    bool Pump() override;
    bool WaitFrame(int timeoutMs) override;
    // A Motion JPEG frame is decoded at the pump: the region the view shows,
    // and the whole frame where AskWhole, KeepFrames or a view as large as
    // the frame asks, at most once a frame.
    void ShowRegion(int width, int height) override;
    void AskWhole() override { wholeAsked_ = true; }
    const Frame* NewestFrame() const override;
    const Frame* NewestFrameRegion() const override;
    void KeepFrames(std::size_t depth) override { frames_.Keep(depth); }
    std::vector<const Frame*> FramesAfter(std::uint64_t sequence) const override;
    bool ShowSourceDialog(QWidget* parent) override;
    bool ShowFormatDialog(QWidget* parent) override;

    const std::string& DevicePath() const { return path_; }
    bool IsOpen() const { return stream_ != Stream::Closed; }
    // True while the device streams Motion JPEG that this driver decodes.
    bool DecodesMotionJpeg() const { return IsOpen() && mjpeg_; }
    // How often Motion JPEG frames were decoded, whole and in part.
    const NewestCameraFrame::Decodes& MotionJpegDecodes() const { return newestMjpeg_.Counts(); }

private:
    // Where the device is: each state holds exactly what it needs (buffers
    // while Mapped, the read buffers while Reading).
    enum class Stream { Closed, Opened, Mapped, Reading };

    // A step's answer: done, or what failed and the errno value (0 when there
    // is none). Steps stop at their first failure and hand it up; the public
    // calls log it, once.
    class [[nodiscard]] Step {
    public:
        static Step Done() { return Step(); }
        static Step Failed(std::string what, int error) { return Step(std::move(what), error); }
        bool Ok() const { return what_.empty(); }
        const std::string& What() const { return what_; }
        int Error() const { return error_; }

    private:
        Step() = default;
        Step(std::string what, int error) : what_(std::move(what)), error_(error) {}
        std::string what_;
        int error_ = 0;
    };

    void Log(const Step& failed) const;
    static Step FormatFailed(int width, int height, int error);

    Step OpenDevice();
    Step ChooseFormat();
    int SetCaptureFormat(std::uint32_t source, int width, int height);
    int SetMotionJpegFormat(std::uint32_t source, int width, int height);
    // The format set and the stream started in it.
    Step StreamAt(std::uint32_t source, int width, int height);
    void NoteBrokenSinceTaken();
    void LogBrokenFrames(const BrokenFrameBursts::Burst& burst) const;
    Step StartStreaming();
    Step StartMapped(std::uint32_t granted);
    void ReleaseBuffers();
    void StopStreaming();
    int QueueAll();
    Step RestartStream();
    void StartWatchdog();
    Step WatchForStall();
    Step Suspend();
    bool ApplyFormat(std::uint32_t source, int width, int height);
    Step Drain();
    Step DrainBuffers();
    Step DrainReads();
    Step NoteIoError();
    std::size_t FrameBytes() const;
    // False, and no new frame, unless used bytes of data hold a whole frame.
    // timeNs is when it was taken; kernelSequence, when the device numbers its
    // frames, lets frames it skipped show as a gap in the sequence numbers.
    // A Motion JPEG frame is decoded whole only while a history is kept.
    WantedPicture Wanted() const;
    bool TakeFrame(const std::uint8_t* data, std::size_t used, std::int64_t timeNs, std::optional<std::uint32_t> kernelSequence);

    std::string path_;
    const Clock& clock_;
    std::unique_ptr<v4l2::Device> device_;
    Stream stream_ = Stream::Closed;
    std::uint32_t caps_ = 0;
    std::vector<v4l2::Mapping> buffers_;
    std::vector<std::uint32_t> dequeued_;
    std::vector<std::uint8_t> readBuffer_;
    std::vector<std::uint8_t> readLatest_;

    int width_ = 0;
    int height_ = 0;
    std::size_t bytesPerLine_ = 0;
    std::size_t sizeImage_ = 0;
    bool mjpeg_ = false;
    NewestCameraFrame newestMjpeg_;  // the newest frame while mjpeg_; frame_ otherwise
    CameraFrame sent_;               // the Motion JPEG frame being taken, as sent; its bytes used again
    WantedPicture shown_;            // the view's region; the whole frame until a view says
    bool wholeAsked_ = false;
    BrokenFrameBursts broken_;
    int ioErrors_ = 0;
    StallWatchdog watchdog_;

    Frame frame_;  // the newest frame of any other source
    bool haveFrame_ = false;
    std::uint64_t sequence_ = 0;  // kept across reopening so consumers never see it go back
    bool haveKernelSequence_ = false;
    std::uint32_t kernelSequence_ = 0;  // the device's number of the last frame taken in this stream
    StreamFrames frames_;               // what a recording keeps

    // The user's choice in the format dialog, applied again by the next Open.
    std::uint32_t chosenSource_ = 0;
    int chosenWidth_ = 0;
    int chosenHeight_ = 0;
};

}  // namespace capture
