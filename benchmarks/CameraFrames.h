#pragma once

#include <cstdint>
#include <vector>

#include "capture/Frame.h"

namespace bench {

// What a webcam sends, made here from a seed so every run measures the same
// bytes: smooth gradients and soft shapes under a sensor's grain, and a few
// hard edges. As Motion JPEG (4:2:2, the webcams' sampling) a 1920 x 1080
// frame is about 390 KB at quality 80 and 520 KB at 85.
capture::Frame CameraLikeFrame(int width, int height, std::uint64_t seed = 1);
std::vector<std::uint8_t> CameraLikeJpeg(int width, int height, int quality, std::uint64_t seed = 1);
// The frame a recording gets from such a camera: its Motion JPEG decoded.
capture::Frame CameraLikeDecoded(int width, int height, int quality, std::uint64_t seed = 1);

// Peak signal-to-noise ratio in dB of b against a over all three channels.
double Psnr(const capture::Frame& a, const capture::Frame& b);

}  // namespace bench
