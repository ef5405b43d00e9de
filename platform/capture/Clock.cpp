/*
 * Provides the real clock: steady_clock time in nanoseconds, and alarms that are single-shot
 * precise QTimers. FrameClock returns one static instance for every caller. Each SteadyAlarm holds
 * a reference to that clock so it can turn an absolute deadline into a wait in milliseconds.
 */
#include "capture/Clock.h"

#include <QTimer>
#include <algorithm>
#include <chrono>
#include <limits>

namespace capture {
namespace {

constexpr std::int64_t kNanosecondsPerMillisecond = 1000000;

class SteadyClock final : public Clock {
public:
    std::int64_t NowNs() const override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    std::unique_ptr<Alarm> MakeAlarm(std::function<void()> ring) const override;
};

class SteadyAlarm final : public Alarm {
public:
    SteadyAlarm(const Clock& clock, std::function<void()> ring) : clock_(clock) {
        timer_.setSingleShot(true);
        // A slot boundary missed by a coarse timer's slack would cost a frame.
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, std::move(ring));
    }
    void SetFor(std::int64_t deadlineNs) override {
        // Rounded up, so that it never rings before its time.
        const std::int64_t waitNs = std::max<std::int64_t>(0, deadlineNs - clock_.NowNs());
        // For a deadline 2.3 ms away, (2,300,000 + 999,999) / 1,000,000 gives 3 ms. A deadline
        // already past gives 0, so the alarm rings on the next pass of the event loop.
        const std::int64_t waitMs = (waitNs + kNanosecondsPerMillisecond - 1) / kNanosecondsPerMillisecond;
        // Clamped to the int range QTimer takes; start on a running timer restarts it, which is
        // how setting again moves the alarm.
        timer_.start(static_cast<int>(std::min<std::int64_t>(waitMs, std::numeric_limits<int>::max())));
    }
    void Cancel() override { timer_.stop(); }

private:
    const Clock& clock_;
    QTimer timer_;
};

std::unique_ptr<Alarm> SteadyClock::MakeAlarm(std::function<void()> ring) const {
    return std::make_unique<SteadyAlarm>(*this, std::move(ring));
}

}  // namespace

const Clock& FrameClock() {
    static const SteadyClock clock;
    return clock;
}

}  // namespace capture
