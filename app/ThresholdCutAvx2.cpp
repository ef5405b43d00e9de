// The cut with AVX2, for x86-64 processors that have it (chosen at run time).

#include "ThresholdCut.h"
#include "ThresholdCutKernels.h"
#include "ThresholdCutShuffles.h"

#ifdef ORVANE_CUT_X86_64

#include <immintrin.h>

namespace {

using cut_shuffles::Pair;
using ShuffleIndices = cut_shuffles::ShuffleIndices<2>;  // 2 128-bit lanes a register
using Tables = cut_shuffles::Tables<2>;

__attribute__((target("avx2"))) inline __m256i Indices(const ShuffleIndices& s) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(s.at));
}
__attribute__((target("avx2"))) inline __m256i LoadLanes(const std::uint8_t* low, const std::uint8_t* high) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}
__attribute__((target("avx2"))) inline void StoreLanes(std::uint8_t* low, std::uint8_t* high, __m256i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(low), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(high), _mm256_extracti128_si256(v, 1));
}
// Four 32-bit results a pixel to one byte a pixel, 16 pixels a lane in order;
// the saturating packs keep each value's sign and whether it is zero.
__attribute__((target("avx2"))) inline __m256i PackSigns(const __m256i v[4]) {
    return _mm256_packs_epi16(_mm256_packs_epi32(v[0], v[1]), _mm256_packs_epi32(v[2], v[3]));
}

}  // namespace

// 32 pixels (96 bytes) a step, as four groups of 8: group k holds pixels 4k to
// 4k + 3 in its low lane and 16 + 4k to 19 + 4k in its high lane, so that the
// packed answers come out as pixels 0-15 and 16-31. N - 1000 (T + 1) decides
// each pixel; E is formed only for a step that has a tie. The rest of the row
// goes to the portable loop.
__attribute__((target("avx2"))) void CutRowAvx2(std::uint8_t* row, int width, int threshold) {
    const __m256i limit = _mm256_set1_epi32(1000 * (threshold + 1));
    const __m256i weightsN = _mm256_set1_epi32(Pair(299, 587)), weightBlueN = _mm256_set1_epi32(114);
    const __m256i weightsE = _mm256_set1_epi32(Pair(-108, -304)), weightBlueE = _mm256_set1_epi32(37);
    const __m256i zero = _mm256_setzero_si256(), minusOne = _mm256_set1_epi8(-1);
    const __m256i redGreen = Indices(Tables::redGreen), blue = Indices(Tables::blue);
    const __m256i redGreenLast = Indices(Tables::redGreenLast), blueLast = Indices(Tables::blueLast);
    const __m256i spread0 = Indices(Tables::spread[0]), spread1 = Indices(Tables::spread[1]), spread2 = Indices(Tables::spread[2]);
    int c = 0;
    for (; c + 32 <= width; c += 32) {
        std::uint8_t* p = row + 3 * c;
        __m256i rg[4], b[4], d[4];
        for (int k = 0; k < 4; ++k) {
            const bool last = k == 3;
            const __m256i x = LoadLanes(p + 12 * k, p + (last ? 80 : 48 + 12 * k));
            rg[k] = _mm256_shuffle_epi8(x, last ? redGreenLast : redGreen);
            b[k] = _mm256_shuffle_epi8(x, last ? blueLast : blue);
            d[k] = _mm256_sub_epi32(_mm256_add_epi32(_mm256_madd_epi16(rg[k], weightsN), _mm256_madd_epi16(b[k], weightBlueN)), limit);
        }
        const __m256i d8 = PackSigns(d);
        __m256i white = _mm256_cmpgt_epi8(d8, zero);
        const __m256i ties = _mm256_cmpeq_epi8(d8, zero);
        if (__builtin_expect(!_mm256_testz_si256(ties, ties), 0)) {
            __m256i e[4];
            for (int k = 0; k < 4; ++k) e[k] = _mm256_add_epi32(_mm256_madd_epi16(rg[k], weightsE), _mm256_madd_epi16(b[k], weightBlueE));
            white = _mm256_or_si256(white, _mm256_and_si256(ties, _mm256_cmpgt_epi8(PackSigns(e), minusOne)));
        }
        StoreLanes(p, p + 48, _mm256_shuffle_epi8(white, spread0));
        StoreLanes(p + 16, p + 64, _mm256_shuffle_epi8(white, spread1));
        StoreLanes(p + 32, p + 80, _mm256_shuffle_epi8(white, spread2));
    }
    if (c < width) CutRowPortable(row + 3 * c, width - c, threshold);
}

bool CpuRunsAvx2() { return __builtin_cpu_supports("avx2"); }

#endif
