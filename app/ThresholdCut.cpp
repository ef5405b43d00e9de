#include "ThresholdCut.h"

#include <immintrin.h>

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

namespace {

// Two 16-byte halves into one register and back: each 128-bit lane works on
// its own 16 pixels (48 bytes), as the byte shuffles stay inside their lane.
__attribute__((target("avx2"))) inline __m256i LoadLanes(const std::uint8_t* low, const std::uint8_t* high) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}
__attribute__((target("avx2"))) inline void StoreLanes(std::uint8_t* low, std::uint8_t* high, __m256i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(low), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(high), _mm256_extracti128_si256(v, 1));
}
#define ORVANE_LANES(...) _mm256_setr_epi8(__VA_ARGS__, __VA_ARGS__)

}  // namespace

// 32 pixels a step: the bytes are sorted into blue, green and red, the weighted
// sum N is formed exactly in 32 bits with multiply-adds, and N > 1000 (T + 1)
// decides; only where N equals it exactly does the sign of E (see the header)
// have to be computed. The rest of the row goes to the plain loop.
__attribute__((target("avx2"))) void CutRowAvx2(std::uint8_t* row, int width, int threshold) {
    const __m256i limit = _mm256_set1_epi32(1000 * (threshold + 1));
    const __m256i weightsRgN = _mm256_set1_epi32((587 << 16) | 299);
    const __m256i weightsRgE = _mm256_set1_epi32(static_cast<std::int32_t>((0xFFFFu & static_cast<std::uint32_t>(-304)) << 16 | (0xFFFFu & static_cast<std::uint32_t>(-108))));
    const __m256i weightBN = _mm256_set1_epi32(114);
    const __m256i weightBE = _mm256_set1_epi32(37);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i minusOne = _mm256_set1_epi32(-1);
    constexpr char Z = -128;  // a shuffle index that gives zero
    const __m256i b0 = ORVANE_LANES(0, 3, 6, 9, 12, 15, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z);
    const __m256i b1 = ORVANE_LANES(Z, Z, Z, Z, Z, Z, 2, 5, 8, 11, 14, Z, Z, Z, Z, Z);
    const __m256i b2 = ORVANE_LANES(Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, 1, 4, 7, 10, 13);
    const __m256i g0 = ORVANE_LANES(1, 4, 7, 10, 13, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z);
    const __m256i g1 = ORVANE_LANES(Z, Z, Z, Z, Z, 0, 3, 6, 9, 12, 15, Z, Z, Z, Z, Z);
    const __m256i g2 = ORVANE_LANES(Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, 2, 5, 8, 11, 14);
    const __m256i r0 = ORVANE_LANES(2, 5, 8, 11, 14, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z);
    const __m256i r1 = ORVANE_LANES(Z, Z, Z, Z, Z, 1, 4, 7, 10, 13, Z, Z, Z, Z, Z, Z);
    const __m256i r2 = ORVANE_LANES(Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, 0, 3, 6, 9, 12, 15);
    const __m256i out0 = ORVANE_LANES(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
    const __m256i out1 = ORVANE_LANES(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
    const __m256i out2 = ORVANE_LANES(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
    int c = 0;
    for (; c + 32 <= width; c += 32) {
        std::uint8_t* p = row + 3 * c;
        const __m256i x = LoadLanes(p, p + 48), y = LoadLanes(p + 16, p + 64), z = LoadLanes(p + 32, p + 80);
        const __m256i blue = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(x, b0), _mm256_shuffle_epi8(y, b1)), _mm256_shuffle_epi8(z, b2));
        const __m256i green = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(x, g0), _mm256_shuffle_epi8(y, g1)), _mm256_shuffle_epi8(z, g2));
        const __m256i red = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(x, r0), _mm256_shuffle_epi8(y, r1)), _mm256_shuffle_epi8(z, r2));
        // Red and green as 16-bit pairs, blue with a zero beside it: one
        // multiply-add each gives a 32-bit weighted sum per pixel.
        const __m256i rgLow = _mm256_unpacklo_epi8(red, green), rgHigh = _mm256_unpackhi_epi8(red, green);
        const __m256i bLow = _mm256_unpacklo_epi8(blue, zero), bHigh = _mm256_unpackhi_epi8(blue, zero);
        const __m256i rg[4] = {_mm256_unpacklo_epi8(rgLow, zero), _mm256_unpackhi_epi8(rgLow, zero),
                               _mm256_unpacklo_epi8(rgHigh, zero), _mm256_unpackhi_epi8(rgHigh, zero)};
        const __m256i b[4] = {_mm256_unpacklo_epi16(bLow, zero), _mm256_unpackhi_epi16(bLow, zero),
                              _mm256_unpacklo_epi16(bHigh, zero), _mm256_unpackhi_epi16(bHigh, zero)};
        __m256i n[4], white[4], ties = zero;
        for (int k = 0; k < 4; ++k) {
            n[k] = _mm256_add_epi32(_mm256_madd_epi16(rg[k], weightsRgN), _mm256_madd_epi16(b[k], weightBN));
            white[k] = _mm256_cmpgt_epi32(n[k], limit);
            ties = _mm256_or_si256(ties, _mm256_cmpeq_epi32(n[k], limit));
        }
        if (__builtin_expect(!_mm256_testz_si256(ties, ties), 0)) {
            for (int k = 0; k < 4; ++k) {
                const __m256i e = _mm256_add_epi32(_mm256_madd_epi16(rg[k], weightsRgE), _mm256_madd_epi16(b[k], weightBE));
                white[k] = _mm256_or_si256(white[k], _mm256_and_si256(_mm256_cmpeq_epi32(n[k], limit), _mm256_cmpgt_epi32(e, minusOne)));
            }
        }
        // The 32 answers as bytes (lane by lane, in pixel order), each spread over its pixel's three bytes.
        const __m256i v = _mm256_packs_epi16(_mm256_packs_epi32(white[0], white[1]), _mm256_packs_epi32(white[2], white[3]));
        StoreLanes(p, p + 48, _mm256_shuffle_epi8(v, out0));
        StoreLanes(p + 16, p + 64, _mm256_shuffle_epi8(v, out1));
        StoreLanes(p + 32, p + 80, _mm256_shuffle_epi8(v, out2));
    }
    if (c < width) Cut(row + 3 * c, width - c, threshold);
}
#undef ORVANE_LANES

bool CpuHasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

void CutRow(std::uint8_t* row, int width, int threshold) {
    if (CpuHasAvx2()) CutRowAvx2(row, width, threshold);
    else CutRowPortable(row, width, threshold);
}
