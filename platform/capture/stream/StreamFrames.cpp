/*
 * Serves FramesAfter from the kept history or the driver's own newest frame, and runs WaitFrame's
 * loop of pumping and waiting.
 */
#include "capture/stream/StreamFrames.h"

namespace capture {

std::vector<const Frame*> StreamFrames::After(std::uint64_t sequence, const CaptureDriver& driver) const {
    if (history_.Keeping()) return history_.After(sequence);
    // Qualified, so CaptureDriver's own FramesAfter runs without virtual dispatch.
    return driver.CaptureDriver::FramesAfter(sequence);
}

bool WaitForFirstFrame(int timeoutMs, const std::function<bool()>& pump, const std::function<bool()>& haveFrame,
                       const std::function<bool(std::chrono::steady_clock::time_point deadline)>& waitUntil) {
    if (!pump()) return false;
    if (haveFrame() || timeoutMs <= 0) return true;
    using Steady = std::chrono::steady_clock;
    const Steady::time_point deadline = Steady::now() + std::chrono::milliseconds(timeoutMs);
    while (Steady::now() < deadline) {
        const bool worthWaiting = waitUntil(deadline);
        if (!pump()) return false;
        if (haveFrame()) return true;
        // A frame is looked for after the last pump even when waitUntil gives up; only a lost
        // camera makes the wait return false.
        if (!worthWaiting) break;
    }
    return true;
}

}  // namespace capture
