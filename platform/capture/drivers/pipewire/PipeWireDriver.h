#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/CaptureDriver.h"
#include "capture/Frame.h"
#include "capture/FrameHistory.h"
#include "capture/drivers/V4l2Watchdog.h"
#include "capture/drivers/pipewire/CameraRegistry.h"
#include "capture/drivers/pipewire/StreamFormat.h"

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
    explicit PipeWireDriver(std::string nodeName);
    ~PipeWireDriver() override;
    PipeWireDriver(const PipeWireDriver&) = delete;
    PipeWireDriver& operator=(const PipeWireDriver&) = delete;

    bool Open() override;
    void Close() override;
    const Frame* CurrentFrame() override;
    const Frame* WaitFrame(int timeoutMs) override;
    void KeepFrames(std::size_t depth) override { m_history.SetDepth(depth); }
    std::vector<const Frame*> FramesAfter(std::uint64_t sequence) override;
    bool ShowSourceDialog(QWidget* parent) override;
    bool ShowFormatDialog(QWidget* parent) override;

    bool IsOpen() const { return m_stream != nullptr; }
    // The format agreed with the camera; empty while not open.
    std::optional<pipewire::StreamFormat> Format() const;

private:
    // Everything that talks to the stream: takes the frames that came, and
    // lets the camera go when it went away. False when it is gone.
    bool Pump();
    // The newest frame taken, without touching the stream.
    const Frame* Newest() const { return m_haveFrame ? &m_frame : nullptr; }
    bool ConnectStream(const std::optional<pipewire::StreamFormat>& chosen, std::chrono::steady_clock::time_point deadline);
    bool Restart();
    void StartWatchdog();
    std::optional<std::uint32_t> SourceNode();
    void Fail(const std::string& why);
    void LetGo(const std::string& why);

    std::string m_name;
    std::string m_logName;
    std::unique_ptr<pipewire::Client> m_client;
    std::unique_ptr<pipewire::CameraRegistry> m_registry;
    std::unique_ptr<pipewire::CameraStream> m_stream;
    std::optional<pipewire::CameraNode> m_targetNode;  // the camera named, null for the session's choice
    std::optional<std::uint32_t> m_target;             // the camera node linked to
    std::string m_failure;                             // why ConnectStream failed
    v4l2::StallWatchdog m_watchdog;

    std::vector<Frame> m_taken;  // handed over by the stream, oldest first
    Frame m_frame;
    bool m_haveFrame = false;
    std::uint64_t m_sequence = 0;  // kept across reopening so consumers never see it go back
    FrameHistory m_history;

    // The user's choice in the format dialog, asked for again by the next Open.
    std::optional<pipewire::StreamFormat> m_chosen;
};

}  // namespace capture
