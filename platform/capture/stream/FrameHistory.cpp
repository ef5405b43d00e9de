/*
 * Keeps the newest frames in a fixed ring: SetDepth sizes and empties it, Add overwrites the
 * oldest slot once the ring is full, and After reads the held slots oldest first.
 */
#include "capture/stream/FrameHistory.h"

namespace capture {

void FrameHistory::SetDepth(std::size_t depth) {
    ring_.clear();
    ring_.shrink_to_fit();
    ring_.resize(depth);
    next_ = 0;
    count_ = 0;
}

void FrameHistory::Add(const Frame& frame) {
    if (ring_.empty()) return;
    // Copy-assigned, so a full ring reuses its pixel buffers.
    ring_[next_] = frame;
    next_ = (next_ + 1) % ring_.size();
    if (count_ < ring_.size()) ++count_;
}

std::vector<const Frame*> FrameHistory::After(std::uint64_t sequence) const {
    std::vector<const Frame*> frames;
    const std::size_t size = ring_.size();
    for (std::size_t i = 0; i < count_; ++i) {
        // The oldest held slot comes first: with size 4, next_ 1 and count_ 4, i from 0 to 3 reads
        // slots 1, 2, 3, 0.
        const Frame& frame = ring_[(next_ + size - count_ + i) % size];
        if (frame.sequence > sequence) frames.push_back(&frame);
    }
    return frames;
}

}  // namespace capture
