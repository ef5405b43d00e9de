#pragma once

#include <QObject>
#include <functional>

#include "capture/CaptureSettings.h"

namespace capture {

// Stops a recording on the key and buttons chosen, wherever in the
// application they are pressed; the press goes no further.
class AbortFilter final : public QObject {
public:
    AbortFilter(const AbortKeys& keys, std::function<void()> onAbort);
    ~AbortFilter() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    AbortKeys keys_;
    std::function<void()> onAbort_;
};

}  // namespace capture
