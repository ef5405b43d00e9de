#pragma once

#include <algorithm>
#include <cstdint>

namespace capture {

// Notices a stream that has gone quiet: no frame for a number of frame periods
// (never less than a floor, since cameras stretch their exposure in the dark).
// The first stall asks for a restart of the stream, a second one in a row for
// giving the device up; a frame in between earns the restart back. Times are
// nanoseconds on the frame clock, passed in, so the rules need no real time.
class StallWatchdog {
public:
    enum class Action { None, Restart, GiveUp };

    static constexpr std::int64_t kFramePeriods = 10;
    static constexpr std::int64_t kMinimumNs = 2'000'000'000;

    // A stream (re)started at nowNs with frames due every framePeriodNs.
    void Start(std::int64_t nowNs, std::int64_t framePeriodNs) {
        limitNs_ = std::max(kMinimumNs, kFramePeriods * std::max<std::int64_t>(framePeriodNs, 0));
        lastNs_ = nowNs;
        restarted_ = false;
    }
    void FrameArrived(std::int64_t nowNs) {
        lastNs_ = nowNs;
        restarted_ = false;
    }
    // Asked when a look at the device found no frame.
    Action Check(std::int64_t nowNs) {
        if (nowNs - lastNs_ < limitNs_) return Action::None;
        if (restarted_) return Action::GiveUp;
        restarted_ = true;
        lastNs_ = nowNs;  // the restarted stream gets a whole limit of its own
        return Action::Restart;
    }
    std::int64_t LimitNs() const { return limitNs_; }

private:
    std::int64_t limitNs_ = kMinimumNs;
    std::int64_t lastNs_ = 0;
    bool restarted_ = false;
};

}  // namespace capture
