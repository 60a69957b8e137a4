#include "codecs/jpeg/JpegForwardDct.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// One 8-point AAN pass over d[0..7] in place. T is float, or a vector of floats whose lanes are
// independent passes; the operations and their order are the same for both, so the vector path
// gives bit-identical results.
template <typename T, typename Mul> inline void AanPass(T d[8], Mul mul) {
    T tmp0 = d[0] + d[7], tmp7 = d[0] - d[7];
    T tmp1 = d[1] + d[6], tmp6 = d[1] - d[6];
    T tmp2 = d[2] + d[5], tmp5 = d[2] - d[5];
    T tmp3 = d[3] + d[4], tmp4 = d[3] - d[4];

    // Even part.
    T tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
    T tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
    d[0] = tmp10 + tmp11;
    d[4] = tmp10 - tmp11;
    T z1 = mul(tmp12 + tmp13, 0.707106781f);
    d[2] = tmp13 + z1;
    d[6] = tmp13 - z1;

    // Odd part.
    tmp10 = tmp4 + tmp5;
    tmp11 = tmp5 + tmp6;
    tmp12 = tmp6 + tmp7;
    T z5 = mul(tmp10 - tmp12, 0.382683433f);
    T z2 = mul(tmp10, 0.541196100f) + z5;
    T z4 = mul(tmp12, 1.306562965f) + z5;
    T z3 = mul(tmp11, 0.707106781f);
    T z11 = tmp7 + z3, z13 = tmp7 - z3;
    d[5] = z13 + z2;
    d[3] = z13 - z2;
    d[1] = z11 + z4;
    d[7] = z11 - z4;
}

inline float MulScalar(float a, float b) { return a * b; }

inline int16_t QuantizeOne(float coefficient, float divisor) {
    const float rounded = std::floor(coefficient * divisor + 0.5f);
    return static_cast<int16_t>(std::clamp(rounded, -1024.0f, 1023.0f));
}

}  // namespace

void JpegForwardDct(float block[64]) {
    float d[8];
    for (int row = 0; row < 8; ++row) {
        std::copy(block + row * 8, block + row * 8 + 8, d);
        AanPass(d, MulScalar);
        std::copy(d, d + 8, block + row * 8);
    }
    for (int column = 0; column < 8; ++column) {
        for (int k = 0; k < 8; ++k)
            d[k] = block[k * 8 + column];
        AanPass(d, MulScalar);
        for (int k = 0; k < 8; ++k)
            block[k * 8 + column] = d[k];
    }
}

void JpegQuantizeBlock(const float coefficients[64], const float divisors[64],
                       int16_t quantized[64]) {
    for (int i = 0; i < 64; ++i)
        quantized[i] = QuantizeOne(coefficients[i], divisors[i]);
}

#if defined(__SSE2__)

namespace {

inline __m128 MulVector(__m128 a, float b) { return _mm_mul_ps(a, _mm_set1_ps(b)); }

// Half of an 8-float row or column: lanes 0..3 and 4..7.
struct Half {
    __m128 v[8];
};

inline void Transpose4(__m128 &a, __m128 &b, __m128 &c, __m128 &d) {
    _MM_TRANSPOSE4_PS(a, b, c, d);
}

// 8x8 transpose of the matrix held as lo[k] (lanes 0..3 of line k) and hi[k] (lanes 4..7).
inline void Transpose8(Half &lo, Half &hi) {
    Transpose4(lo.v[0], lo.v[1], lo.v[2], lo.v[3]);
    Transpose4(hi.v[4], hi.v[5], hi.v[6], hi.v[7]);
    Transpose4(hi.v[0], hi.v[1], hi.v[2], hi.v[3]);
    Transpose4(lo.v[4], lo.v[5], lo.v[6], lo.v[7]);
    for (int k = 0; k < 4; ++k)
        std::swap(hi.v[k], lo.v[k + 4]);
}

// Two columns of 8 level-shifted samples from 16 bytes (column a in the low 8 bytes).
inline void ColumnsToFloat(__m128i bytes, Half &lo, Half &hi, int column) {
    const __m128i zero = _mm_setzero_si128();
    const __m128 centre = _mm_set1_ps(128.0f);
    const __m128i words[2] = {_mm_unpacklo_epi8(bytes, zero), _mm_unpackhi_epi8(bytes, zero)};
    for (int k = 0; k < 2; ++k) {
        lo.v[column + k] = _mm_sub_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(words[k], zero)), centre);
        hi.v[column + k] = _mm_sub_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(words[k], zero)), centre);
    }
}

// floor(x * divisor + 0.5) as 32-bit integers.
inline __m128i QuantizeVector(__m128 x, __m128 divisor) {
    const __m128 y = _mm_add_ps(_mm_mul_ps(x, divisor), _mm_set1_ps(0.5f));
    const __m128i truncated = _mm_cvttps_epi32(y);
    // Truncation rounded a negative non-integer up: take one away (the mask is -1 there).
    const __m128 above = _mm_cmplt_ps(y, _mm_cvtepi32_ps(truncated));
    return _mm_add_epi32(truncated, _mm_castps_si128(above));
}

void TransformBlock(const uint8_t *const rows[8], int x, const float divisors[64],
                    int16_t *quantized) {
    // Load the 8x8 bytes transposed, so that vector k holds column k: the row pass then works on
    // whole vectors.
    __m128i r[8];
    for (int k = 0; k < 8; ++k)
        r[k] = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(rows[k] + x));
    const __m128i a0 = _mm_unpacklo_epi8(r[0], r[1]), a1 = _mm_unpacklo_epi8(r[2], r[3]);
    const __m128i a2 = _mm_unpacklo_epi8(r[4], r[5]), a3 = _mm_unpacklo_epi8(r[6], r[7]);
    const __m128i b0 = _mm_unpacklo_epi16(a0, a1), b1 = _mm_unpackhi_epi16(a0, a1);
    const __m128i b2 = _mm_unpacklo_epi16(a2, a3), b3 = _mm_unpackhi_epi16(a2, a3);
    Half lo, hi;  // lo.v[c]: rows 0..3 of column c; hi.v[c]: rows 4..7
    ColumnsToFloat(_mm_unpacklo_epi32(b0, b2), lo, hi, 0);
    ColumnsToFloat(_mm_unpackhi_epi32(b0, b2), lo, hi, 2);
    ColumnsToFloat(_mm_unpacklo_epi32(b1, b3), lo, hi, 4);
    ColumnsToFloat(_mm_unpackhi_epi32(b1, b3), lo, hi, 6);

    AanPass(lo.v, MulVector);  // rows 0..3
    AanPass(hi.v, MulVector);  // rows 4..7
    // Now lo.v[u] holds frequency u of rows 0..3; transpose so that vector k holds row k.
    Transpose8(lo, hi);
    AanPass(lo.v, MulVector);  // frequencies u 0..3 of each row
    AanPass(hi.v, MulVector);  // frequencies u 4..7

    const __m128i lowest = _mm_set1_epi16(-1024), highest = _mm_set1_epi16(1023);
    for (int v = 0; v < 8; ++v) {
        const __m128i low = QuantizeVector(lo.v[v], _mm_loadu_ps(divisors + v * 8));
        const __m128i high = QuantizeVector(hi.v[v], _mm_loadu_ps(divisors + v * 8 + 4));
        const __m128i packed =
            _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(low, high), lowest), highest);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(quantized + v * 8), packed);
    }
}

}  // namespace

void JpegTransformBlockRow(const uint8_t *const rows[8], int count, const float divisors[64],
                           int16_t *quantized) {
    for (int b = 0; b < count; ++b)
        TransformBlock(rows, 8 * b, divisors, quantized + 64 * b);
}

#else

void JpegTransformBlockRow(const uint8_t *const rows[8], int count, const float divisors[64],
                           int16_t *quantized) {
    float block[64];
    for (int b = 0; b < count; ++b) {
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c)
                block[r * 8 + c] = static_cast<float>(rows[r][8 * b + c]) - 128.0f;
        JpegForwardDct(block);
        JpegQuantizeBlock(block, divisors, quantized + 64 * b);
    }
}

#endif
