/*
 * Synthesises camera-like frames from a seed, identical on every machine: colour ramps, three soft
 * discs, a block pattern and triangular grain. CameraLikeJpeg compresses one with libjpeg-turbo at
 * 4:2:2 and the given quality. CameraLikeDecoded decodes that back to a frame, and Psnr measures
 * how far two frames differ.
 */
#include "CameraFrames.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>

namespace bench {
namespace {

// xorshift64: the same numbers on every machine and library.
struct Random {
    // Must not be zero, since xorshift maps zero to zero forever.
    std::uint64_t state;
    std::uint32_t Next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // Returns bits 16 to 47 of the new state.
        return static_cast<std::uint32_t>(state >> 16);
    }
};

constexpr int kGrain = 12;  // the sensor's noise, a triangle of +-2 * kGrain

}  // namespace

capture::Frame CameraLikeFrame(int width, int height, std::uint64_t seed) {
    capture::Frame frame;
    frame.Resize(width, height);
    // The +1 keeps seed 0 off the all-zero state.
    Random random{seed * 0x9E3779B97F4A7C15ull + 1};
    struct Shape {
        double x, y, radius;
        int colour[3];
    } shapes[3];
    for (Shape& s : shapes) {
        s.x = random.Next() % width;
        s.y = random.Next() % height;
        // The radius lies between 0.3 and 0.795 of the width, as the remainder runs from 0 to 99.
        s.radius = (0.3 + (random.Next() % 100) / 200.0) * width;
        // An offset of -128 to 127 per channel.
        for (int& c : s.colour) c = static_cast<int>(random.Next() % 256) - 128;
    }
    // An 8 by 6 grid of blocks; max keeps tiny frames from dividing by zero.
    const int blockWidth = std::max(1, width / 8), blockHeight = std::max(1, height / 6);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = frame.Row(y);
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c) {
                // Channel 0 ramps across the width, channel 1 down the height, and channel 2 sits
                // 60 higher.
                double v = 40.0 + (c == 0 ? 120.0 * x / width : 0) + (c == 1 ? 100.0 * y / height : 0) + (c == 2 ? 60.0 : 0);
                for (const Shape& s : shapes) {
                    const double d = std::hypot(x - s.x, y - s.y) / s.radius;
                    // The full 0.8 of the offset applies at the centre, fading linearly to nothing
                    // at the rim.
                    if (d < 1) v += s.colour[c] * (1 - d) * 0.8;
                }
                if ((x / blockWidth + y / blockHeight) % 3 == 0) v += 25;
                // Two uniform draws of 0 to 24, minus 24, give -24 to 24, most often near 0.
                v += static_cast<int>(random.Next() % (2 * kGrain + 1)) + static_cast<int>(random.Next() % (2 * kGrain + 1)) - 2 * kGrain;
                row[3 * x + c] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
            }
        }
    }
    return frame;
}

std::vector<std::uint8_t> CameraLikeJpeg(int width, int height, int quality, std::uint64_t seed) {
    const capture::Frame frame = CameraLikeFrame(width, height, seed);
    tjhandle encoder = tjInitCompress();
    unsigned char* data = nullptr;
    unsigned long size = 0;
    std::vector<std::uint8_t> bytes;
    // On failure bytes stays empty; tjFree is called either way.
    if (tjCompress2(encoder, frame.bgr.data(), width, frame.Stride(), height, TJPF_BGR, &data, &size, TJSAMP_422, quality, 0) == 0)
        bytes.assign(data, data + size);
    tjFree(data);
    tjDestroy(encoder);
    return bytes;
}

capture::Frame CameraLikeDecoded(int width, int height, int quality, std::uint64_t seed) {
    const std::vector<std::uint8_t> jpeg = CameraLikeJpeg(width, height, quality, seed);
    capture::Frame frame;
    frame.Resize(width, height);
    tjhandle decoder = tjInitDecompress();
    tjDecompress2(decoder, jpeg.data(), static_cast<unsigned long>(jpeg.size()), frame.bgr.data(), width, frame.Stride(), height, TJPF_BGR,
                  0);
    tjDestroy(decoder);
    return frame;
}

double Psnr(const capture::Frame& a, const capture::Frame& b) {
    double squares = 0;
    for (std::size_t i = 0; i < a.bgr.size() && i < b.bgr.size(); ++i) {
        const double d = static_cast<double>(a.bgr[i]) - b.bgr[i];
        squares += d * d;
    }
    const double mean = squares / static_cast<double>(a.bgr.size());
    // Identical frames give 99 instead of infinity; a mean square error of 1 gives 10 log10 65025,
    // about 48.1.
    return mean == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mean);
}

}  // namespace bench
