#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "capture/CaptureDriver.h"
#include "capture/Clock.h"
#include "capture/Frame.h"
#include "capture/Result.h"
#include "capture/drivers/v4l2/V4l2Device.h"
#include "capture/drivers/v4l2/V4l2Stream.h"
#include "capture/stream/BrokenFrameBursts.h"
#include "capture/stream/NewestMjpegFrame.h"
#include "capture/stream/StallWatchdog.h"
#include "capture/stream/StreamFrames.h"

namespace capture {

// Capture from a V4L2 device node such as /dev/video0, delivering BGR24 frames:
// Motion JPEG decoded here, every other source converted by the device's
// libv4lconvert.
// Every failure is logged once to capture.v4l2 with the device and the system's
// reason; a stream that goes quiet is restarted once, then let go.
// The queue's mechanics are v4l2::Stream's; this holds the policy: which
// format, what a frame is (decoded, copied, broken), a stall, what to log.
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
    // A Motion JPEG frame is decoded whole on the first look, at most once.
    const Frame* NewestFrame() const override;
    // A Motion JPEG frame's region alone, decoded at the pump from the second
    // frame a view of that size looks at (the first is decoded whole).
    const Frame* NewestFrameRegion(int width, int height) const override;
    void KeepFrames(std::size_t depth) override;
    bool SendsMotionJpeg() const override { return DecodesMotionJpeg(); }
    // The kept frames carry the camera's bytes alone; a frame is decoded only as far as the preview looks.
    bool KeepCameraFrames(std::size_t depth) override;
    std::vector<const Frame*> FramesAfter(std::uint64_t sequence) const override;
    bool ShowSourceDialog(QWidget* parent) override;
    bool ShowFormatDialog(QWidget* parent) override;

    const std::string& DevicePath() const { return path_; }
    bool IsOpen() const { return open_; }
    // True while the device streams Motion JPEG that this driver decodes.
    bool DecodesMotionJpeg() const { return IsOpen() && mjpeg_; }
    // How often Motion JPEG frames were decoded, whole and in part.
    const NewestMjpegFrame::Decodes& MotionJpegDecodes() const { return newestMjpeg_.Counts(); }

private:
    // The one place a failure is logged: the public calls that began the steps.
    void Log(const Result& failed) const;
    static Result FormatFailed(int width, int height, int error);

    // Each step stops at its first failure and hands it up.
    Result OpenDevice();
    // Where this run chose no format: the one kept for this camera, while it
    // still offers it. True when one was taken.
    bool RecallFormat();
    // The controls kept for this camera, once it streams.
    void RecallControls();
    Result ChooseFormat();
    int SetCaptureFormat(std::uint32_t source, int width, int height);
    int SetMotionJpegFormat(std::uint32_t source, int width, int height);
    // The format set and the stream started in it.
    Result StreamAt(std::uint32_t source, int width, int height);
    void NoteBrokenSinceTaken();
    void LogBrokenFrames(const BrokenFrameBursts::Burst& burst) const;
    Result StartStreaming();
    void StopStreaming();
    Result RestartStream();
    void StartWatchdog();
    Result WatchForStall();
    // Brings the device to where its format may change.
    Result Suspend();
    bool ApplyFormat(std::uint32_t source, int width, int height);
    std::size_t FrameBytes() const;
    // False, and no new frame, unless the delivered bytes hold a whole frame.
    // A Motion JPEG frame is decoded whole only while a history is kept.
    bool TakeFrame(const v4l2::Delivered& delivered);

    std::string path_;
    const Clock& clock_;
    std::unique_ptr<v4l2::Device> device_;
    v4l2::Stream stream_;  // the device's queue, while it streams
    bool open_ = false;    // the device is open (streaming or not)
    std::uint32_t caps_ = 0;

    int width_ = 0;
    int height_ = 0;
    std::size_t bytesPerLine_ = 0;
    std::size_t sizeImage_ = 0;
    bool mjpeg_ = false;
    NewestMjpegFrame newestMjpeg_;  // the newest frame while mjpeg_; frame_ otherwise
    BrokenFrameBursts broken_;
    StallWatchdog watchdog_;

    Frame frame_;  // the newest frame of any other source
    bool haveFrame_ = false;
    std::uint64_t sequence_ = 0;     // kept across reopening so consumers never see it go back
    StreamFrames frames_;            // what a recording keeps
    bool keepCameraFrames_ = false;  // ... as the camera sent them, without pixels

    // The user's choice in the format dialog, applied again by the next Open.
    std::uint32_t chosenSource_ = 0;
    std::string identity_;                              // the camera's in the choices file; empty when it cannot tell
    std::map<std::string, std::int64_t> keptControls_;  // read with the kept format, applied once it streams
    int chosenWidth_ = 0;
    int chosenHeight_ = 0;
};

}  // namespace capture
