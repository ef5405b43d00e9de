#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "capture/CaptureDriver.h"
#include "capture/Frame.h"
#include "capture/stream/FrameHistory.h"

namespace capture {

// What a streaming driver does alike with the frames its pump takes, for
// KeepFrames() and FramesAfter(): the history a recording asks for, and the
// newest frame alone while none is kept.
class StreamFrames {
public:
    // KeepFrames(depth): keeps up to depth frames from now on; 0 stops.
    void Keep(std::size_t depth) { history_.SetDepth(depth); }
    bool Keeping() const { return history_.Keeping(); }
    // A frame the pump took, kept while a history is.
    void Took(const Frame& frame) {
        if (history_.Keeping()) history_.Add(frame);
    }
    // The stream closed: nothing kept until asked again.
    void Forget() { history_.SetDepth(0); }
    // FramesAfter(sequence) of driver: the kept frames newer than sequence,
    // oldest first, or while none are kept its newest frame alone if it is
    // newer (looked at only then: a look may decode it).
    std::vector<const Frame*> After(std::uint64_t sequence, const CaptureDriver& driver) const;

private:
    FrameHistory history_;
};

// WaitFrame(timeoutMs) of a streaming driver: pumps, and while no frame has
// come waits for the device (waitUntil, up to the deadline) and pumps again,
// until a frame came, the pump lost the camera, the time is up or waitUntil
// says that waiting on is of no use (false). Real time, as a device's wait
// is: a wait, not a timing rule.
bool WaitForFirstFrame(int timeoutMs, const std::function<bool()>& pump, const std::function<bool()>& haveFrame,
                       const std::function<bool(std::chrono::steady_clock::time_point deadline)>& waitUntil);

}  // namespace capture
