#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace capture {

// Counts the broken frames a camera sends in bursts, so that they are logged
// once a burst and not once a frame. A burst ends when a second has passed
// since its last broken frame and a few whole ones have come since (so that a
// slow stream with every other frame broken stays one burst), or with the
// stream. Times are nanoseconds on the frame clock.
class BrokenFrameBursts {
public:
    static constexpr std::int64_t kQuietNs = 1'000'000'000;
    static constexpr int kWholeFrames = 5;

    struct Burst {
        int frames = 0;
        std::int64_t lengthNs = 0;  // from its first broken frame to its last
        std::string lastReason;
    };

    void Note(std::int64_t nowNs, std::string reason) {
        if (frames_ == 0) firstNs_ = nowNs;
        ++frames_;
        lastNs_ = nowNs;
        wholeSince_ = 0;
        reason_ = std::move(reason);
    }
    void NoteWhole() { ++wholeSince_; }
    // The burst that is over by nowNs, once.
    std::optional<Burst> Ended(std::int64_t nowNs) {
        if (frames_ == 0 || nowNs - lastNs_ < kQuietNs || wholeSince_ < kWholeFrames) return std::nullopt;
        return Flush();
    }
    // The burst in progress, ended now (the stream stops).
    std::optional<Burst> Flush() {
        if (frames_ == 0) return std::nullopt;
        Burst burst{frames_, lastNs_ - firstNs_, std::move(reason_)};
        frames_ = 0;
        reason_.clear();
        return burst;
    }

private:
    int frames_ = 0;
    std::int64_t firstNs_ = 0;
    std::int64_t lastNs_ = 0;
    int wholeSince_ = 0;
    std::string reason_;
};

}  // namespace capture
