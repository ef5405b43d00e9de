/*
 * Runs each event-loop callback of the capture library inside a catch-all, so any exception
 * becomes one warning line and a false answer; timers send every tick through the same guard.
 */
#include "capture/Guard.h"

#include <exception>

#include "capture/CaptureLog.h"

namespace capture {

bool Guarded(const char* kind, const char* name, const std::function<void()>& body) noexcept {
    try {
        body();
        return true;
    } catch (const std::exception& error) {
        qCWarning(lcWindow) << kind << name << "failed:" << error.what();
    } catch (...) {
        qCWarning(lcWindow) << kind << name << "failed";
    }
    return false;
}

GuardedTimer::GuardedTimer(const char* name, std::function<void()> tick) {
    // The tick's true or false answer is dropped, since a timer has nobody to answer to.
    QObject::connect(&timer_, &QTimer::timeout, [name, tick = std::move(tick)] { Guarded("capture timer", name, tick); });
}

}  // namespace capture
