#pragma once

#include "capture/CaptureSettings.h"

class QWidget;

namespace capture {

// The modal compression dialog; settings change only when the user accepts.
// Motion JPEG as the camera sends it is offered where it sends Motion JPEG
// (cameraSendsMotionJpeg); elsewhere that choice shows as Motion JPEG.
void ShowCompressionDialog(QWidget* parent, CompressionSettings& settings, bool cameraSendsMotionJpeg);

}  // namespace capture
