#pragma once

#include "capture/CaptureSettings.h"

class QWidget;

namespace capture {

// The modal compression dialog; settings change only when the user accepts.
void ShowCompressionDialog(QWidget* parent, CompressionSettings& settings);

}  // namespace capture
