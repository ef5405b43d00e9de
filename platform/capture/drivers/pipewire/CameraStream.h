#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <spa/utils/hook.h>

#include "capture/Clock.h"
#include "capture/drivers/pipewire/StreamFormat.h"
#include "capture/stream/CameraFrame.h"

struct pw_buffer;
struct pw_stream;

namespace capture::pipewire {

class Client;
struct CameraNode;

// One camera stream into the program. The PipeWire thread copies each frame's
// bytes as the camera sent them (Motion JPEG, or a raw picture's planes) into
// a small pool that is used again and again, and hands them over under a mutex
// of its own, so the user-interface thread never waits for the loop's lock to
// take them; the driver decodes only what is looked at. Connect and
// Disconnect run with the client's lock held.
class CameraStream {
public:
    enum class State { Idle, Connecting, Streaming, Ended };
    // Frames waiting to be taken, at most, while a recording keeps frames.
    static constexpr std::size_t kMaxWaiting = 8;
    // The motion JPEG format's name in CameraFrame::format; raw pictures carry their spa_video_format.
    static constexpr std::uint32_t kMotionJpeg = 0;

    // Frames are stamped on clock where the camera gives no time of its own.
    CameraStream(Client& client, std::string logName, const Clock& clock);
    ~CameraStream();
    CameraStream(const CameraStream&) = delete;
    CameraStream& operator=(const CameraStream&) = delete;

    // Links to the camera (the session's choice when target is null), offering
    // only chosen when there is one, else every format this driver takes.
    bool Connect(const CameraNode* target, const std::optional<StreamFormat>& chosen);
    void Disconnect();

    State CurrentState() const { return state_; }
    // Why it ended; with the lock held.
    const std::string& EndReason() const { return endReason_; }
    // The format agreed on, and the stream's own node; with the lock held.
    const std::optional<StreamFormat>& Format() const { return format_; }
    std::uint32_t NodeId() const;
    // Numbers the next frame after this one; with the lock held.
    void ContinueSequence(std::uint64_t sequence) { sequence_ = sequence; }

    // Any thread: the frames that came since the last call, oldest first, in
    // place of the ones frames held (whose bytes are used again).
    void TakeFrames(std::vector<CameraFrame>& frames);
    // Any thread: frames taken before, whose bytes the stream fills again.
    void GiveBack(std::vector<CameraFrame>& frames);
    // Any thread: how many frames may wait to be taken; the older ones go.
    // One while only the newest is looked at; more while a recording keeps them.
    void KeepWaiting(std::size_t depth);
    // Any thread: waits until a frame is waiting, the stream ended or the deadline.
    void WaitForFrame(std::chrono::steady_clock::time_point deadline);

private:
    static void OnStateChanged(void* data, int old, int state, const char* error);
    static void OnParamChanged(void* data, std::uint32_t id, const spa_pod* param);
    static void OnProcess(void* data);

    void End(std::string reason);
    void AgreeFormat(const spa_pod* param);
    void Deliver(pw_buffer* buffer);
    bool Copy(pw_buffer* buffer, CameraFrame& frame);

    Client& client_;
    std::string logName_;
    const Clock& clock_;
    pw_stream* stream_ = nullptr;
    spa_hook listener_{};
    std::atomic<State> state_ = State::Idle;
    std::string endReason_;
    std::optional<StreamFormat> format_;

    // The PipeWire thread's own.
    std::uint64_t sequence_ = 0;
    std::optional<std::uint32_t> producerSequence_;
    bool toldNarrower_ = false;  // pictures narrower than the format agreed: said once a format

    std::mutex handoverMutex_;
    std::condition_variable frameCame_;
    std::deque<CameraFrame> waiting_;
    std::vector<CameraFrame> spare_;  // bytes to copy into next
    std::size_t depth_ = 1;
};

}  // namespace capture::pipewire
