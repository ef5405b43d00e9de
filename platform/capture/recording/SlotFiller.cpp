#include "capture/recording/SlotFiller.h"

#include <algorithm>

namespace capture {

SlotFiller::SlotFiller(std::int64_t startNs, std::int64_t periodNs, std::int64_t limitNs, FrameStamp first)
    : start_(startNs), period_(std::max<std::int64_t>(periodNs, 1)), limited_(limitNs != kUnlimited),
      limit_(std::max<std::int64_t>(limitNs, 0)),
      // Slots that begin before the limit: 2 s at 10 frames a second are slots 0 to 19.
      slotCount_(limited_ ? (limit_ + period_ - 1) / period_ : kUnlimited), inHand_(first) {}

void SlotFiller::CloseSlot(std::vector<SlotFill>& closed) {
    const bool repeat = inHandWritten_;
    if (repeat) {
        ++counts_.repeated;
        if (firstRepeat_ < 0) firstRepeat_ = counts_.written;
    }
    closed.push_back(SlotFill{counts_.written, inHand_.sequence, repeat});
    inHandWritten_ = true;
    ++counts_.written;
}

void SlotFiller::CloseUpTo(std::int64_t count, std::vector<SlotFill>& closed) {
    count = std::min(count, slotCount_);
    while (counts_.written < count) CloseSlot(closed);
}

bool SlotFiller::Take(FrameStamp frame, std::vector<SlotFill>& closed) {
    if (frame.sequence <= inHand_.sequence) return false;
    while (!Full() && SlotEnd(counts_.written) <= frame.timeNs) CloseSlot(closed);
    // Frames missing between the one in hand and this one were taken in
    // between; a slot that ended then and repeats would have had one of them.
    const std::uint64_t missing = frame.sequence - inHand_.sequence - 1;
    if (missing > 0 && firstRepeat_ >= 0 && frame.timeNs >= start_) {
        // Slot k ended by then when k < (time - start) / period.
        const std::int64_t endedBefore = std::min(counts_.written, (frame.timeNs - start_) / period_);
        const std::int64_t repeats = std::max<std::int64_t>(0, endedBefore - firstRepeat_);
        counts_.lost += std::min<std::int64_t>(repeats, static_cast<std::int64_t>(std::min<std::uint64_t>(missing, kUnlimited)));
    }
    inHand_ = frame;
    firstRepeat_ = -1;
    if (Full()) return false;
    inHandWritten_ = false;
    return true;
}

void SlotFiller::Advance(std::int64_t nowNs, std::vector<SlotFill>& closed) {
    while (!Full() && SlotEnd(counts_.written) <= nowNs) CloseSlot(closed);
}

void SlotFiller::Stop(std::int64_t nowNs, std::vector<SlotFill>& closed) {
    if (LimitReached(nowNs)) {
        CloseUpTo(slotCount_, closed);
        return;
    }
    const std::int64_t begun = nowNs < start_ ? 1 : (nowNs - start_) / period_ + 1;
    CloseUpTo(begun, closed);
}

std::int64_t SlotFiller::NextDeadlineNs() const {
    const std::int64_t slotEnd = SlotEnd(counts_.written);
    return limited_ ? std::min(slotEnd, start_ + limit_) : slotEnd;
}

}  // namespace capture
