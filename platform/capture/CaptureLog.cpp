#include "capture/CaptureLog.h"

namespace capture {

Q_LOGGING_CATEGORY(lcV4l2, "capture.v4l2")
Q_LOGGING_CATEGORY(lcDrivers, "capture.drivers")
Q_LOGGING_CATEGORY(lcImage, "capture.image")
Q_LOGGING_CATEGORY(lcPipeWire, "capture.pipewire")

}  // namespace capture
