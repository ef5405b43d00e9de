#pragma once

// Platform-internal: a bitmap's pixels are a Qt image.

#include <QImage>

#include "vcl/Graphics.h"

struct TBitmap::Pixels {
    QImage image;  // null while the bitmap is empty; see TBitmap::StoredData
    // The image is allocated but not yet painted white: a copy of a whole
    // picture over it would make the fill wasted work (see TBitmap::Data).
    bool whiteOwed = false;
    int width = 0;
    int height = 0;
};
