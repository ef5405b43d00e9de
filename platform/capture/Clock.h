#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace capture {

// Rings once, on the user-interface thread's event loop, when its clock reads
// the time it is set for or later. Setting it again moves it; cancelled or
// destroyed, it rings no more.
class Alarm {
public:
    virtual ~Alarm() = default;
    virtual void SetFor(std::int64_t deadlineNs) = 0;
    virtual void Cancel() = 0;
};

// What the capture library keeps time by, in nanoseconds: the frames' times, the
// pattern's moving square, the stall watchdog, a recording's slots, its limit
// and its file's flushes, the camera list's freshness. A capture window hands
// its clock to its driver and its recordings, so that all of them read the
// same time and a test can give them one fake.
class Clock {
public:
    virtual ~Clock() = default;
    // Any thread may read it: a recording's writer does.
    virtual std::int64_t NowNs() const = 0;
    virtual std::unique_ptr<Alarm> MakeAlarm(std::function<void()> ring) const = 0;
};

// The monotonic clock, which V4L2 devices stamp their buffers with.
const Clock& FrameClock();

}  // namespace capture
