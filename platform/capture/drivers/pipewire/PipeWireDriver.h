#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/CaptureDriver.h"
#include "capture/Clock.h"
#include "capture/Frame.h"
#include "capture/Result.h"
#include "capture/drivers/pipewire/CameraRegistry.h"
#include "capture/drivers/pipewire/StreamFormat.h"
#include "capture/stream/StallWatchdog.h"
#include "capture/stream/StreamFrames.h"

namespace capture::pipewire {
class CameraStream;
class Client;
}  // namespace capture::pipewire

namespace capture {

// A camera of the session's PipeWire daemon: "pipewire:" the session's
// default camera, "pipewire:NAME" the camera node of that name or serial.
// Frames come converted from the PipeWire thread (see CameraStream); a camera
// that goes away (node removed, stream error, daemon ended) or stays silent
// after a restart is let go as an unplugged V4L2 device is, with one line in
// capture.pipewire.
class PipeWireDriver final : public CaptureDriver {
public:
    explicit PipeWireDriver(std::string nodeName, const Clock& clock = FrameClock());
    ~PipeWireDriver() override;
    PipeWireDriver(const PipeWireDriver&) = delete;
    PipeWireDriver& operator=(const PipeWireDriver&) = delete;

    bool Open() override;
    void Close() override;
    // Everything that talks to the stream: takes the frames that came, and
    // lets the camera go when it went away. False when it is gone.
    bool Pump() override;
    bool WaitFrame(int timeoutMs) override;
    const Frame* NewestFrame() const override { return haveFrame_ ? &frame_ : nullptr; }
    void KeepFrames(std::size_t depth) override;
    bool SendsMotionJpeg() const override;
    bool KeepCameraFrames(std::size_t depth) override;
    std::vector<const Frame*> FramesAfter(std::uint64_t sequence) const override;
    bool ShowSourceDialog(QWidget* parent) override;
    bool ShowFormatDialog(QWidget* parent) override;

    bool IsOpen() const { return stream_ != nullptr; }
    // The format agreed with the camera; empty while not open.
    std::optional<pipewire::StreamFormat> Format() const;

private:
    // The steps stop at their first failure and hand it up; the public calls log it.
    Result ConnectStream(const std::optional<pipewire::StreamFormat>& chosen, std::chrono::steady_clock::time_point deadline);
    Result Restart();
    // With the lock held, once it streams: what was kept for this camera,
    // where this run chose nothing; fails when the camera was lost meanwhile.
    Result RecallChoices(std::chrono::steady_clock::time_point deadline);
    void StartWatchdog();
    std::optional<std::uint32_t> SourceNode();
    void Fail(const std::string& why);
    void LetGo(const std::string& why);

    std::string name_;
    const Clock& clock_;
    std::string logName_;
    std::unique_ptr<pipewire::Client> client_;
    std::unique_ptr<pipewire::CameraRegistry> registry_;
    std::unique_ptr<pipewire::CameraStream> stream_;
    std::optional<pipewire::CameraNode> targetNode_;  // the camera named, null for the session's choice
    std::optional<std::uint32_t> target_;             // the camera node linked to
    StallWatchdog watchdog_;

    std::vector<Frame> taken_;  // handed over by the stream, oldest first
    Frame frame_;
    bool haveFrame_ = false;
    std::uint64_t sequence_ = 0;     // kept across reopening so consumers never see it go back
    StreamFrames frames_;            // what a recording keeps
    bool keepCameraFrames_ = false;  // ... with the camera's bytes

    // The user's choice in the format dialog, asked for again by the next Open.
    std::optional<pipewire::StreamFormat> chosen_;
    std::string identity_;  // the camera's in the choices file; empty while not known
};

}  // namespace capture
