#pragma once

#include <QLoggingCategory>

// The capture library's log, one category per area (capture.window,
// capture.v4l2, capture.pipewire, capture.drivers, capture.snapshot; the recorder's capture.recording lives with
// it), so that a user can switch on what concerns them (QT_LOGGING_RULES).
// Failures are logged once each, with the device and the system's reason,
// never per frame.
namespace capture {

Q_DECLARE_LOGGING_CATEGORY(lcWindow)    // capture.window: a capture message or timer that threw
Q_DECLARE_LOGGING_CATEGORY(lcV4l2)      // capture.v4l2: V4L2 devices
Q_DECLARE_LOGGING_CATEGORY(lcDrivers)   // capture.drivers: the driver table
Q_DECLARE_LOGGING_CATEGORY(lcImage)     // capture.image: the still-image driver
Q_DECLARE_LOGGING_CATEGORY(lcSnapshot)  // capture.snapshot: bitmap files not written, once per cause
Q_DECLARE_LOGGING_CATEGORY(lcPipeWire)  // capture.pipewire: PipeWire cameras
Q_DECLARE_LOGGING_CATEGORY(lcSettings)  // capture.settings: the choices kept per camera

}  // namespace capture
