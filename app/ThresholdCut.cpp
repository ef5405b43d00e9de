/*
 * Cuts rows of 24-bit pixels to black or white with the integer test derived in ThresholdCut.h.
 * CutKernels builds its list once: the portable build first, then each vector build the processor
 * runs. CutRow takes the last entry on its first call and uses it for every row after that.
 */
#include "ThresholdCut.h"

#include "ThresholdCutKernels.h"

void CutRowPortable(std::uint8_t* __restrict row, int width, int threshold) {
    // With T = 128 the limit is 129000. Grey 129 reaches it exactly, and E = -375 * 129 is
    // negative, so that pixel stays black.
    const std::int32_t limit = 1000 * (threshold + 1);
    for (int c = 0; c < width; ++c) {
        std::uint8_t* pixel = row + 3 * c;
        const std::int32_t b = pixel[0];
        const std::int32_t g = pixel[1];
        const std::int32_t r = pixel[2];
        const std::int32_t n = 299 * r + 587 * g + 114 * b;
        // The tie term only at a tie, which is rare.
        const bool white = n > limit || (n == limit && 37 * b - 304 * g - 108 * r >= 0);
        const std::uint8_t v = white ? 255 : 0;
        pixel[0] = v;
        pixel[1] = v;
        pixel[2] = v;
    }
}

const std::vector<CutKernel>& CutKernels() {
    static const std::vector<CutKernel> kernels = [] {
        std::vector<CutKernel> list{{"portable", CutRowPortable}};
#ifdef ORVANE_CUT_X86_64
        if (CpuRunsAvx2()) list.push_back({"avx2", CutRowAvx2});
        if (CpuRunsAvx2() && CpuRunsAvx512()) list.push_back({"avx512", CutRowAvx512});
#endif
        return list;
    }();
    return kernels;
}

void CutRow(std::uint8_t* row, int width, int threshold) {
    static const auto fastest = CutKernels().back().cutRow;
    fastest(row, width, threshold);
}
