#pragma once

#include <cstdint>
#include <limits>
#include <vector>

namespace capture {

// A frame as the slot rules see it: its number and when it was taken.
struct FrameStamp {
    std::uint64_t sequence = 0;  // grows by one with every frame the device took
    std::int64_t timeNs = 0;
};

// What went into one closed time slot.
struct SlotFill {
    std::int64_t slot = 0;
    std::uint64_t sequence = 0;  // the frame it holds
    bool repeat = false;         // the same frame as the slot before
};

struct SlotCounts {
    std::int64_t written = 0;   // slots closed, so written
    std::int64_t repeated = 0;  // holding the frame before again
    std::int64_t lost = 0;      // repeated because the frame that was theirs never came to us
};

// The time slots of a recording, as plain arithmetic on the frames' own times:
// slot k runs from start + k * period for one period and gets the newest frame
// taken before its end, or the frame before again when none came. Frames taken
// faster than the slots are skipped on purpose; only a frame missing from the
// numbers (the device or the kept frames ran over) where a slot then repeats
// counts as lost. With a limit, the slots are those that begin before it.
//
// It reads no clock: the caller says what time it is.
class SlotFiller {
public:
    static constexpr std::int64_t kUnlimited = std::numeric_limits<std::int64_t>::max();

    // first: the frame in hand when slot 0 begins at startNs.
    SlotFiller(std::int64_t startNs, std::int64_t periodNs, std::int64_t limitNs, FrameStamp first);

    // The device's next frame, newer than every one before (others are
    // ignored). Closes the slots that ended before it was taken into closed;
    // true when it is now the frame in hand for a slot still to come.
    bool Take(FrameStamp frame, std::vector<SlotFill>& closed);
    // Closes the slots that ended by now.
    void Advance(std::int64_t nowNs, std::vector<SlotFill>& closed);
    // Ends the recording at now: every slot begun by then is closed, so the file
    // runs as long as the recording did; all of them once the limit has passed.
    void Stop(std::int64_t nowNs, std::vector<SlotFill>& closed);

    bool LimitReached(std::int64_t nowNs) const { return limited_ && nowNs - start_ >= limit_; }
    // Every slot of the limit is closed.
    bool Full() const { return counts_.written >= slotCount_; }
    // When something is next due: the open slot's end, or the limit.
    std::int64_t NextDeadlineNs() const;
    const SlotCounts& Counts() const { return counts_; }

private:
    std::int64_t SlotEnd(std::int64_t slot) const { return start_ + (slot + 1) * period_; }
    void CloseSlot(std::vector<SlotFill>& closed);
    void CloseUpTo(std::int64_t count, std::vector<SlotFill>& closed);

    std::int64_t start_;
    std::int64_t period_;
    bool limited_;
    std::int64_t limit_;
    std::int64_t slotCount_;
    FrameStamp inHand_;
    bool inHandWritten_ = false;
    // Repeats since the frame in hand came, from this slot on (-1: none).
    std::int64_t firstRepeat_ = -1;
    SlotCounts counts_;
};

}  // namespace capture
