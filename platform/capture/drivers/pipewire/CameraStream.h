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
#include "capture/Frame.h"
#include "capture/drivers/pipewire/StreamFormat.h"
#include "capture/stream/BrokenFrameBursts.h"
#include "capture/stream/MjpegDecoder.h"

struct pw_buffer;
struct pw_stream;

namespace capture::pipewire {

class Client;
struct CameraNode;

// One camera stream into the program. Its frames are converted to BGR on the
// PipeWire thread, as they come, and handed over under a mutex of their own, so
// the user-interface thread never waits for a conversion or for the loop's lock
// to take them. Connect and Disconnect run with the client's lock held.
class CameraStream {
public:
    enum class State { Idle, Connecting, Streaming, Ended };
    // Frames waiting to be taken, at most: as deep as a recording keeps.
    static constexpr std::size_t kMaxWaiting = 8;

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
    // place of the ones frames held (whose pixels are used again).
    void TakeFrames(std::vector<Frame>& frames);
    // Any thread: from now on each Motion JPEG frame also carries the camera's
    // bytes (Frame::cameraBytes), for a recording that stores them as sent.
    void KeepCameraBytes(bool keep) { keepCameraBytes_ = keep; }
    // Any thread: waits until a frame is waiting, the stream ended or the deadline.
    void WaitForFrame(std::chrono::steady_clock::time_point deadline);

private:
    static void OnStateChanged(void* data, int old, int state, const char* error);
    static void OnParamChanged(void* data, std::uint32_t id, const spa_pod* param);
    static void OnProcess(void* data);

    void End(std::string reason);
    void AgreeFormat(const spa_pod* param);
    void Deliver(pw_buffer* buffer);
    bool Convert(pw_buffer* buffer, Frame& frame);
    void LogBrokenFrames(const BrokenFrameBursts::Burst& burst) const;
    void LogRefusedFrames(const BrokenFrameBursts::Burst& burst) const;
    void EndBursts();

    Client& client_;
    std::string logName_;
    const Clock& clock_;
    pw_stream* stream_ = nullptr;
    spa_hook listener_{};
    std::atomic<State> state_ = State::Idle;
    std::atomic<bool> keepCameraBytes_ = false;
    std::string endReason_;
    std::optional<StreamFormat> format_;

    // The PipeWire thread's own.
    MjpegDecoder decoder_;
    BrokenFrameBursts broken_;
    BrokenFrameBursts refused_;  // raw frames that do not hold a whole picture
    std::vector<std::uint8_t> scratch_;
    std::uint64_t sequence_ = 0;
    std::optional<std::uint32_t> producerSequence_;
    bool toldNarrower_ = false;  // pictures narrower than the format agreed: said once a format

    std::mutex handoverMutex_;
    std::condition_variable frameCame_;
    std::deque<Frame> waiting_;
    std::vector<Frame> spare_;  // pixels to convert into next
};

}  // namespace capture::pipewire
