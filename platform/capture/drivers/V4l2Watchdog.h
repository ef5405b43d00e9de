#pragma once

#include <algorithm>
#include <cstdint>

namespace capture::v4l2 {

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
        m_limitNs = std::max(kMinimumNs, kFramePeriods * std::max<std::int64_t>(framePeriodNs, 0));
        m_lastNs = nowNs;
        m_restarted = false;
    }
    void FrameArrived(std::int64_t nowNs) {
        m_lastNs = nowNs;
        m_restarted = false;
    }
    // Asked when a look at the device found no frame.
    Action Check(std::int64_t nowNs) {
        if (nowNs - m_lastNs < m_limitNs) return Action::None;
        if (m_restarted) return Action::GiveUp;
        m_restarted = true;
        m_lastNs = nowNs;  // the restarted stream gets a whole limit of its own
        return Action::Restart;
    }
    std::int64_t LimitNs() const { return m_limitNs; }

private:
    std::int64_t m_limitNs = kMinimumNs;
    std::int64_t m_lastNs = 0;
    bool m_restarted = false;
};

}  // namespace capture::v4l2
