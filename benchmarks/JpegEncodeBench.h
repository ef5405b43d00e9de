#pragma once

#include <functional>

#include "BenchSupport.h"

namespace bench {

// libjpeg alone with TJPEGImage's settings on a pattern frame of the given size,
// into memory: the yardstick of CapJpgPic's pair.
std::function<Work()> JpegEncodeWork(int width, int height);

}  // namespace bench
