/*
 * Drains a queue of slots into the AviWriter on its own thread. PushFrame adds a fresh frame's
 * bytes, PushRepeat adds a repeat to the newest slot, and Run writes each frame and then its
 * repeats. The mutex guards the queue, waitingFrames_ and stopping_. Finish sets stopping_ and
 * joins; a failed write clears the queue and ends the thread.
 */
#include "capture/recording/FrameWriterThread.h"

#include <chrono>
#include <utility>

namespace capture {

// thread_ is declared last, so every other member is initialised before Run starts.
FrameWriterThread::FrameWriterThread(AviWriter& writer) : writer_(writer), thread_([this] { Run(); }) {}

FrameWriterThread::~FrameWriterThread() { Finish(); }

bool FrameWriterThread::PushFrame(FrameBytes pixels) {
    {
        std::lock_guard lock(mutex_);
        if (waitingFrames_ >= kMaxWaitingFrames) return false;
        queue_.push_back(Slot{true, std::move(pixels), 0});
        ++waitingFrames_;
    }
    wake_.notify_one();
    return true;
}

void FrameWriterThread::PushRepeat() {
    {
        std::lock_guard lock(mutex_);
        // Repeats fold into the newest slot: a frame pushed and then two repeats make one slot
        // with repeats 2, written as three time slots.
        if (queue_.empty()) queue_.push_back(Slot{false, nullptr, 1});
        else ++queue_.back().repeats;
    }
    wake_.notify_one();
}

void FrameWriterThread::Finish() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void FrameWriterThread::Run() {
    for (;;) {
        Slot slot;
        {
            std::unique_lock lock(mutex_);
            // Woken now and then while idle, so that the last frames reach the file in time.
            if (!wake_.wait_for(lock, std::chrono::milliseconds(250), [this] { return !queue_.empty() || stopping_; })) {
                lock.unlock();
                if (!writer_.FlushIfDue()) {
                    failed_ = true;
                    return;
                }
                continue;
            }
            // Woken with an empty queue means stopping_ is set, and everything queued has already
            // been written.
            if (queue_.empty()) return;
            slot = std::move(queue_.front());
            queue_.pop_front();
            if (slot.fresh) --waitingFrames_;
        }
        bool ok = !slot.fresh || writer_.WritePrepared(std::move(slot.pixels));
        for (std::int64_t i = 0; ok && i < slot.repeats; ++i) ok = writer_.RepeatFrame();
        if (!ok) {
            failed_ = true;
            std::lock_guard lock(mutex_);
            queue_.clear();
            waitingFrames_ = 0;
            return;
        }
    }
}

}  // namespace capture
