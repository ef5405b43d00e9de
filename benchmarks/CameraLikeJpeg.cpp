// Writes one camera-like Motion JPEG frame (CameraFrames.h) to a file, for a
// virtual camera that sends what a webcam sends (its --picture):
//     camera_like_jpeg WIDTH HEIGHT QUALITY OUT.jpg

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "CameraFrames.h"

int main(int argc, char* argv[]) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: camera_like_jpeg WIDTH HEIGHT QUALITY OUT.jpg\n");
        return 2;
    }
    const int width = std::atoi(argv[1]);
    const int height = std::atoi(argv[2]);
    const int quality = std::atoi(argv[3]);
    if (width <= 0 || height <= 0 || quality <= 0 || quality > 100) {
        std::fprintf(stderr, "camera_like_jpeg: bad size or quality\n");
        return 2;
    }
    const std::vector<std::uint8_t> jpeg = bench::CameraLikeJpeg(width, height, quality);
    std::FILE* out = std::fopen(argv[4], "wb");
    const bool written = out && !jpeg.empty() && std::fwrite(jpeg.data(), 1, jpeg.size(), out) == jpeg.size();
    if (out && std::fclose(out) != 0) return 1;
    return written ? 0 : 1;
}
