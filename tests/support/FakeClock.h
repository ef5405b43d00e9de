#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "capture/Clock.h"

// A clock that stands still until the test moves it. Its alarms ring from
// Advance and Stall, on the calling thread, each at the time it was due; its
// time may be read from any thread, as a recording's writer reads it.
class FakeClock final : public capture::Clock {
public:
    // Far from zero, so that nothing takes a time for "never".
    static constexpr std::int64_t kStartNs = 1'000'000'000'000;

    std::int64_t NowNs() const override { return nowNs_.load(); }
    std::unique_ptr<capture::Alarm> MakeAlarm(std::function<void()> ring) const override;

    // Time runs on by duration; every alarm due on the way rings at its own time.
    void Advance(std::chrono::nanoseconds duration);
    // Time runs from alarm to alarm, each ringing at its own time, until none is
    // set or most has passed; it stands at the last ring. So a recording runs to
    // its own end, and no further.
    void RunAlarms(std::chrono::nanoseconds most);
    // Time jumps on by duration, as a thread busy that long sees it: the alarms
    // due meanwhile ring late, at the new time.
    void Stall(std::chrono::nanoseconds duration);

private:
    class FakeAlarm;
    // Rings the earliest alarm due by untilNs, at its time or at now if later; false when none is due.
    bool RingNext(std::int64_t untilNs);

    std::atomic<std::int64_t> nowNs_ = kStartNs;
    mutable std::vector<FakeAlarm*> alarms_;
};
