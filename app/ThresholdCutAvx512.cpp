// The cut with AVX-512 (F and BW), for x86-64 processors that have it (chosen
// at run time): the AVX2 kernel's steps over four 128-bit lanes instead of two.

#include "ThresholdCut.h"
#include "ThresholdCutKernels.h"
#include "ThresholdCutShuffles.h"

#ifdef ORVANE_CUT_X86_64

#include <immintrin.h>

namespace {

using cut_shuffles::Pair;
using ShuffleIndices = cut_shuffles::ShuffleIndices<4>;  // 4 128-bit lanes a register
using Tables = cut_shuffles::Tables<4>;

#define ORVANE_AVX512 __attribute__((target("avx512f,avx512bw")))

ORVANE_AVX512 inline __m512i Indices(const ShuffleIndices& s) { return _mm512_load_si512(s.at); }
ORVANE_AVX512 inline __m128i Load16(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
// Lane L from p + 48 L + offset, the last lane `lastEarly` bytes before that.
ORVANE_AVX512 inline __m512i LoadLanes(const std::uint8_t* p, int offset, int lastEarly) {
    __m512i v = _mm512_zextsi128_si512(Load16(p + offset));
    v = _mm512_inserti32x4(v, Load16(p + 48 + offset), 1);
    v = _mm512_inserti32x4(v, Load16(p + 96 + offset), 2);
    return _mm512_inserti32x4(v, Load16(p + 144 + offset - lastEarly), 3);
}
// The three spread answers (lane L of each for bytes 48 L, 48 L + 16 and
// 48 L + 32 of the block) as the block's 192 bytes in order, in three stores.
ORVANE_AVX512 inline void StoreBlock(std::uint8_t* p, __m512i s0, __m512i s1, __m512i s2) {
    // Quadword indices: 0-7 the first source, 8-15 the second; the third comes in under a mask.
    const __m512i out0 = _mm512_mask_permutexvar_epi64(_mm512_permutex2var_epi64(s0, _mm512_setr_epi64(0, 1, 8, 9, 0, 0, 2, 3), s1), 0x30,
                                                       _mm512_setr_epi64(0, 0, 0, 0, 0, 1, 0, 0), s2);
    const __m512i out1 = _mm512_mask_permutexvar_epi64(_mm512_permutex2var_epi64(s0, _mm512_setr_epi64(10, 11, 0, 0, 4, 5, 12, 13), s1),
                                                       0x0C, _mm512_setr_epi64(0, 0, 2, 3, 0, 0, 0, 0), s2);
    const __m512i out2 = _mm512_mask_permutexvar_epi64(_mm512_permutex2var_epi64(s0, _mm512_setr_epi64(0, 0, 6, 7, 14, 15, 0, 0), s1), 0xC3,
                                                       _mm512_setr_epi64(4, 5, 0, 0, 0, 0, 6, 7), s2);
    _mm512_storeu_si512(p, out0);
    _mm512_storeu_si512(p + 64, out1);
    _mm512_storeu_si512(p + 128, out2);
}
// Four 32-bit results a pixel to one byte a pixel, 16 pixels a lane in order;
// the saturating packs keep each value's sign and whether it is zero.
ORVANE_AVX512 inline __m512i PackSigns(const __m512i v[4]) {
    return _mm512_packs_epi16(_mm512_packs_epi32(v[0], v[1]), _mm512_packs_epi32(v[2], v[3]));
}

}  // namespace

// 64 pixels (192 bytes) a step, as four groups of 16: group k holds pixels
// 16 L + 4k to 16 L + 4k + 3 in lane L, so that the packed answers come out as
// pixels 0-15, 16-31, 32-47 and 48-63. N - 1000 (T + 1) decides each pixel; E
// is formed only for a step that has a tie. The rest of the row goes to the
// AVX2 kernel, which hands its own rest to the portable loop.
ORVANE_AVX512 void CutRowAvx512(std::uint8_t* row, int width, int threshold) {
    const __m512i limit = _mm512_set1_epi32(1000 * (threshold + 1));
    const __m512i weightsN = _mm512_set1_epi32(Pair(299, 587)), weightBlueN = _mm512_set1_epi32(114);
    const __m512i weightsE = _mm512_set1_epi32(Pair(-108, -304)), weightBlueE = _mm512_set1_epi32(37);
    const __m512i zero = _mm512_setzero_si512(), minusOne = _mm512_set1_epi8(-1);
    const __m512i redGreen = Indices(Tables::redGreen), blue = Indices(Tables::blue);
    const __m512i redGreenLast = Indices(Tables::redGreenLast), blueLast = Indices(Tables::blueLast);
    const __m512i spread0 = Indices(Tables::spread[0]), spread1 = Indices(Tables::spread[1]), spread2 = Indices(Tables::spread[2]);
    int c = 0;
    for (; c + 64 <= width; c += 64) {
        std::uint8_t* p = row + 3 * c;
        __m512i rg[4], b[4], d[4];
        for (int k = 0; k < 4; ++k) {
            const bool last = k == 3;
            const __m512i x = LoadLanes(p, 12 * k, last ? 4 : 0);
            rg[k] = _mm512_shuffle_epi8(x, last ? redGreenLast : redGreen);
            b[k] = _mm512_shuffle_epi8(x, last ? blueLast : blue);
            d[k] = _mm512_sub_epi32(_mm512_add_epi32(_mm512_madd_epi16(rg[k], weightsN), _mm512_madd_epi16(b[k], weightBlueN)), limit);
        }
        const __m512i d8 = PackSigns(d);
        __mmask64 white = _mm512_cmpgt_epi8_mask(d8, zero);
        const __mmask64 ties = _mm512_cmpeq_epi8_mask(d8, zero);
        if (__builtin_expect(ties != 0, 0)) {
            __m512i e[4];
            for (int k = 0; k < 4; ++k) e[k] = _mm512_add_epi32(_mm512_madd_epi16(rg[k], weightsE), _mm512_madd_epi16(b[k], weightBlueE));
            white |= ties & _mm512_cmpgt_epi8_mask(PackSigns(e), minusOne);
        }
        const __m512i answers = _mm512_movm_epi8(white);
        StoreBlock(p, _mm512_shuffle_epi8(answers, spread0), _mm512_shuffle_epi8(answers, spread1), _mm512_shuffle_epi8(answers, spread2));
    }
    if (c < width) CutRowAvx2(row + 3 * c, width - c, threshold);
}

bool CpuRunsAvx512() { return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"); }

#endif
