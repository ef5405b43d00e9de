#pragma once

#include <QTimer>
#include <functional>

namespace capture {

// The one door out of everything the event loop calls in the capture library,
// its messages and its timers: an exception (a file name the code page cannot
// convert, an allocation) becomes a line in capture.window and the answer
// false, and never unwinds through the toolkit's loop. kind and name say in
// the line what failed ("capture message", "WM_CAP_SEQUENCE").
bool Guarded(const char* kind, const char* name, const std::function<void()>& body) noexcept;

// A timer of the capture library: every tick passes the guard.
class GuardedTimer {
public:
    GuardedTimer(const char* name, std::function<void()> tick);
    GuardedTimer(const GuardedTimer&) = delete;
    GuardedTimer& operator=(const GuardedTimer&) = delete;

    void Start(int intervalMs) { timer_.start(intervalMs); }
    void Stop() { timer_.stop(); }
    bool IsActive() const { return timer_.isActive(); }

private:
    QTimer timer_;
};

}  // namespace capture
