/*
 * Alarms add themselves to the clock's shared list when made and leave it when destroyed, so the
 * clock only scans alarms that still exist. Advance, Stall and RunAlarms each loop over RingNext
 * until it finds nothing due. Each RingNext picks the earliest armed alarm due by a limit, disarms
 * it, moves time to its deadline and rings it. A ring may arm, cancel or destroy alarms, so the
 * list is scanned again after every ring.
 */
#include "support/FakeClock.h"

#include <algorithm>
#include <optional>

class FakeClock::FakeAlarm final : public capture::Alarm {
public:
    FakeAlarm(std::vector<FakeAlarm*>& alarms, std::function<void()> ring) : alarms_(alarms), ring_(std::move(ring)) {
        alarms_.push_back(this);
    }
    ~FakeAlarm() override { std::erase(alarms_, this); }
    void SetFor(std::int64_t deadlineNs) override { deadlineNs_ = deadlineNs; }
    void Cancel() override { deadlineNs_.reset(); }

    std::optional<std::int64_t> deadlineNs_;
    std::vector<FakeAlarm*>& alarms_;
    std::function<void()> ring_;
};

std::unique_ptr<capture::Alarm> FakeClock::MakeAlarm(std::function<void()> ring) const {
    return std::make_unique<FakeAlarm>(alarms_, std::move(ring));
}

bool FakeClock::RingNext(std::int64_t untilNs) {
    FakeAlarm* next = nullptr;
    for (FakeAlarm* alarm : alarms_)
        if (alarm->deadlineNs_ && *alarm->deadlineNs_ <= untilNs && (!next || *alarm->deadlineNs_ < *next->deadlineNs_)) next = alarm;
    if (!next) return false;
    // Under Stall, now is already past the deadline, so max keeps time from going back and the
    // alarm rings late, at the current time.
    nowNs_ = std::max(nowNs_.load(), *next->deadlineNs_);
    next->deadlineNs_.reset();
    // A copy: the ring may destroy its alarm.
    const std::function<void()> ring = next->ring_;
    ring();
    return true;
}

void FakeClock::Advance(std::chrono::nanoseconds duration) {
    const std::int64_t until = nowNs_ + duration.count();
    while (RingNext(until)) {}
    // Time ends at until even when the last ring was earlier.
    nowNs_ = std::max(nowNs_.load(), until);
}

void FakeClock::Stall(std::chrono::nanoseconds duration) {
    nowNs_ += duration.count();
    while (RingNext(nowNs_)) {}
}

void FakeClock::RunAlarms(std::chrono::nanoseconds most) {
    const std::int64_t until = nowNs_ + most.count();
    // Unlike Advance, time is not moved to until, so it stays at the last ring.
    while (RingNext(until)) {}
}
