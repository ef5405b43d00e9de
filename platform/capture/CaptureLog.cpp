#include "capture/CaptureLog.h"

namespace capture {

Q_LOGGING_CATEGORY(lcWindow, "capture.window")
Q_LOGGING_CATEGORY(lcV4l2, "capture.v4l2")
Q_LOGGING_CATEGORY(lcDrivers, "capture.drivers")
Q_LOGGING_CATEGORY(lcImage, "capture.image")
Q_LOGGING_CATEGORY(lcSnapshot, "capture.snapshot")
// Its stream states and why no camera is listed come only with capture.pipewire.debug=true.
Q_LOGGING_CATEGORY(lcPipeWire, "capture.pipewire", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSettings, "capture.settings")

}  // namespace capture
