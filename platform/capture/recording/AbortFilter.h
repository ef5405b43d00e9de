#pragma once

#include <QObject>
#include <functional>

#include "capture/Vfw.h"

namespace capture {

// Stops a recording on the key and buttons its settings name, wherever in the
// application they are pressed; the press goes no further.
class AbortFilter final : public QObject {
public:
    AbortFilter(const CAPTUREPARMS& parms, std::function<void()> onAbort);
    ~AbortFilter() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool escape_;
    bool left_;
    bool right_;
    std::function<void()> onAbort_;
};

}  // namespace capture
