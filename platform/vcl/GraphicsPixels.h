#pragma once

// Platform-internal: a bitmap's pixels are a Qt image.

#include <QImage>

#include "vcl/Graphics.h"

struct TBitmap::Pixels {
    QImage image;  // null while the bitmap is empty
    int width = 0;
    int height = 0;
};
