#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "capture/Frame.h"

namespace capture {

// The newest frames a driver has taken, for a recording that must not lose one
// to a moment when the user-interface thread, which collects them, was busy.
// Off (depth 0) until asked for, as only recording needs more than the newest.
class FrameHistory {
public:
    // Keeps up to depth frames from now on; 0 forgets them all and stops.
    void SetDepth(std::size_t depth);
    std::size_t Depth() const { return ring_.size(); }
    bool Keeping() const { return !ring_.empty(); }
    // A copy of frame as the newest; the oldest goes when the history is full.
    void Add(const Frame& frame);
    // The kept frames with a sequence number above sequence, oldest first.
    std::vector<const Frame*> After(std::uint64_t sequence) const;

private:
    std::vector<Frame> ring_;
    std::size_t next_ = 0;   // where the next frame goes
    std::size_t count_ = 0;  // frames held
};

}  // namespace capture
