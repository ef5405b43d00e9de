#include "ThresholdCut.h"

namespace {

// Written so that the compiler vectorises it; everything fits 32 bits.
inline __attribute__((always_inline)) void Cut(std::uint8_t* __restrict row, int width, int threshold) {
    const std::int32_t limit = 2000 * (threshold + 1);
    for (int c = 0; c < width; ++c) {
        std::uint8_t* pixel = row + 3 * c;
        const std::int32_t b = pixel[0];
        const std::int32_t g = pixel[1];
        const std::int32_t r = pixel[2];
        const std::int32_t n = 299 * r + 587 * g + 114 * b;
        const std::int32_t e = 37 * b - 304 * g - 108 * r;
        const std::uint8_t v = 2 * n + (e >> 31) >= limit ? 255 : 0;
        pixel[0] = v;
        pixel[1] = v;
        pixel[2] = v;
    }
}

}  // namespace

void CutRowPortable(std::uint8_t* row, int width, int threshold) { Cut(row, width, threshold); }

__attribute__((target("avx2"))) void CutRowAvx2(std::uint8_t* row, int width, int threshold) { Cut(row, width, threshold); }

bool CpuHasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

void CutRow(std::uint8_t* row, int width, int threshold) {
    if (CpuHasAvx2()) CutRowAvx2(row, width, threshold);
    else CutRowPortable(row, width, threshold);
}
