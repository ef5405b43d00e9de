#pragma once

// Platform-internal: what a device context handle stands for.

#include <QImage>

#include "win/Windows.h"

namespace win {

// The pixels of a device context's window as they are on screen now, at its
// logical size, or a null image.
QImage ReadDeviceContext(HDC dc);

}  // namespace win
