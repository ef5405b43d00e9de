#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "capture/Frame.h"
#include "capture/recording/AviWriter.h"

namespace capture {

// Converts, compresses and writes a recording's frames on a thread of its own,
// so that a busy moment on the user-interface thread, which keeps the time
// slots, does not cost the file a frame. The writer belongs to this thread from
// construction until Finish returns.
class FrameWriterThread {
public:
    // Fresh frames waiting at most; beyond that the machine is behind for good
    // and the slot gets the previous frame again.
    static constexpr int kMaxWaitingFrames = 16;

    explicit FrameWriterThread(AviWriter& writer);
    // Finishes as Finish does.
    ~FrameWriterThread();
    FrameWriterThread(const FrameWriterThread&) = delete;
    FrameWriterThread& operator=(const FrameWriterThread&) = delete;

    // A frame for the next time slot, prepared by the writer (AviWriter::Prepare:
    // its one copy); false, and nothing queued, when kMaxWaitingFrames are
    // already waiting. Null bytes fail the write, as a frame of another size would.
    bool PushFrame(FrameBytes pixels);
    // A frame in the file's layout, for PushFrame: may run beside the writer thread.
    FrameBytes Prepare(const Frame& frame, std::string* whyNot = nullptr) const { return writer_.Prepare(frame, whyNot); }
    // The same, prepared here.
    bool PushFrame(const Frame& frame) { return PushFrame(writer_.Prepare(frame)); }
    // The previous frame again for the next time slot.
    void PushRepeat();
    // A write failed; what is queued after it is dropped, and the writer's Error() says why.
    bool Failed() const { return failed_.load(); }
    // Writes everything queued (unless a write failed) and stops the thread.
    void Finish();

private:
    struct Slot {
        bool fresh = false;  // false: only repeats of the previous frame
        FrameBytes pixels;
        std::int64_t repeats = 0;  // slots after this one that get the same frame
    };
    void Run();

    AviWriter& writer_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Slot> queue_;
    int waitingFrames_ = 0;
    bool stopping_ = false;
    std::atomic<bool> failed_{false};
    std::thread thread_;
};

}  // namespace capture
