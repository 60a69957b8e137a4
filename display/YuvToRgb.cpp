#include "display/YuvToRgb.h"

// SSE2 is part of x86-64; a 32-bit x86 build enables it for this file.
#if defined(__i386__) && !defined(__SSE2__)
#pragma GCC target("sse2")
#endif
#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <new>

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

// The fixed-point factors: 1.164, 1.596, 0.391, 0.813 and 2.018 with the pre-shifts below.
constexpr int16_t kY = 19071;   // (Y - 16) * 4
constexpr int16_t kRv = 26149;  // (V - 128) * 4
constexpr int16_t kGu = 25625;  // (U - 128)
constexpr int16_t kGv = 26641;  // (V - 128) * 2
constexpr int16_t kBu = 16532;  // (U - 128) * 8

inline int MulHigh(int a, int k) { return (a * k) >> 16; }  // floor(a * k / 65536)
inline uint8_t Clamp255(int value) { return uint8_t(std::clamp(value, 0, 255)); }

inline void StorePixel(uint8_t *out, int yc, int rv, int guv, int bu) {
    out[0] = Clamp255(yc + bu);
    out[1] = Clamp255(yc - guv);
    out[2] = Clamp255(yc + rv);
    out[3] = 0;
}

// Pixels [first, width) of picture row `row`, one at a time.
void ConvertSpan(int first, int width, int row, int height, const uint8_t *y, const uint8_t *u,
                 const uint8_t *v, uint8_t *destination, int lumaStride, int chromaStride,
                 int destinationStride) {
    const int chromaWidth = width / 2, chromaHeight = height / 2;
    const int chromaRow = std::min(row / 2, chromaHeight - 1);
    const uint8_t *yRow = y + ptrdiff_t(row) * lumaStride;
    uint8_t *out = destination + ptrdiff_t(row) * destinationStride;
    for (int x = first; x < width; ++x) {
        int cu = 128, cv = 128;  // a picture one pixel wide or high has no chroma samples
        if (chromaWidth > 0 && chromaHeight > 0) {
            const ptrdiff_t at =
                ptrdiff_t(chromaRow) * chromaStride + std::min(x / 2, chromaWidth - 1);
            cu = u[at];
            cv = v[at];
        }
        const int yc = MulHigh((yRow[x] - 16) * 4, kY);
        const int rv = MulHigh((cv - 128) * 4, kRv);
        const int guv = MulHigh(cu - 128, kGu) + MulHigh((cv - 128) * 2, kGv);
        const int bu = MulHigh((cu - 128) * 8, kBu);
        StorePixel(out + ptrdiff_t(x) * 4, yc, rv, guv, bu);
    }
}

// The chroma terms of 8 pixels (4 samples of U and V, each serving two neighbouring pixels).
struct ChromaTerms {
    __m128i rv, guv, bu;
};

inline ChromaTerms ChromaOf(__m128i u, __m128i v) {
    // u and v: 8 signed 16-bit samples minus 128, already doubled to one per pixel.
    return ChromaTerms{_mm_mulhi_epi16(_mm_slli_epi16(v, 2), _mm_set1_epi16(kRv)),
                       _mm_add_epi16(_mm_mulhi_epi16(u, _mm_set1_epi16(kGu)),
                                     _mm_mulhi_epi16(_mm_slli_epi16(v, 1), _mm_set1_epi16(kGv))),
                       _mm_mulhi_epi16(_mm_slli_epi16(u, 3), _mm_set1_epi16(kBu))};
}

// Eight luma samples (16-bit) to Yc.
inline __m128i LumaOf(__m128i y) {
    return _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(y, _mm_set1_epi16(16)), 2),
                           _mm_set1_epi16(kY));
}

// Writes 16 pixels B, G, R, 0 from their 8-bit R, G and B.
inline void StoreSixteen(__m128i r, __m128i g, __m128i b, uint8_t *out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i bgLow = _mm_unpacklo_epi8(b, g), bgHigh = _mm_unpackhi_epi8(b, g);
    const __m128i r0Low = _mm_unpacklo_epi8(r, zero), r0High = _mm_unpackhi_epi8(r, zero);
    auto *to = reinterpret_cast<__m128i *>(out);
    _mm_storeu_si128(to, _mm_unpacklo_epi16(bgLow, r0Low));
    _mm_storeu_si128(to + 1, _mm_unpackhi_epi16(bgLow, r0Low));
    _mm_storeu_si128(to + 2, _mm_unpacklo_epi16(bgHigh, r0High));
    _mm_storeu_si128(to + 3, _mm_unpackhi_epi16(bgHigh, r0High));
}

// 16 pixels of one row: luma from yRow, chroma terms of its left and right 8 pixels.
inline void ConvertSixteen(const uint8_t *yRow, const ChromaTerms &left, const ChromaTerms &right,
                           uint8_t *out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i luma = _mm_loadu_si128(reinterpret_cast<const __m128i *>(yRow));
    const __m128i yl = LumaOf(_mm_unpacklo_epi8(luma, zero));
    const __m128i yh = LumaOf(_mm_unpackhi_epi8(luma, zero));
    StoreSixteen(_mm_packus_epi16(_mm_add_epi16(yl, left.rv), _mm_add_epi16(yh, right.rv)),
                 _mm_packus_epi16(_mm_sub_epi16(yl, left.guv), _mm_sub_epi16(yh, right.guv)),
                 _mm_packus_epi16(_mm_add_epi16(yl, left.bu), _mm_add_epi16(yh, right.bu)), out);
}

// 8 samples of a chroma row as 16-bit values minus 128.
inline __m128i LoadEightChroma(const uint8_t *p) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
    return _mm_sub_epi16(_mm_unpacklo_epi8(bytes, _mm_setzero_si128()), _mm_set1_epi16(128));
}

// Two rows that share a chroma row, in steps of 16 pixels; returns the columns done.
int ConvertRowPair(int width, const uint8_t *y0, const uint8_t *y1, const uint8_t *uRow,
                   const uint8_t *vRow, uint8_t *out0, uint8_t *out1) {
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        // Each chroma sample serves two neighbouring pixels in both rows.
        const __m128i u = LoadEightChroma(uRow + x / 2), v = LoadEightChroma(vRow + x / 2);
        const ChromaTerms left = ChromaOf(_mm_unpacklo_epi16(u, u), _mm_unpacklo_epi16(v, v));
        const ChromaTerms right = ChromaOf(_mm_unpackhi_epi16(u, u), _mm_unpackhi_epi16(v, v));
        ConvertSixteen(y0 + x, left, right, out0 + ptrdiff_t(x) * 4);
        ConvertSixteen(y1 + x, left, right, out1 + ptrdiff_t(x) * 4);
    }
    return x;
}

}  // namespace

void Yuv420ToRgb32Scalar(int width, int height, const uint8_t *y, const uint8_t *u,
                         const uint8_t *v, uint8_t *destination, int lumaStride, int chromaStride,
                         int destinationStride) {
    if (width <= 0 || height <= 0)
        return;
    if (destinationStride == 0)
        destinationStride = 4 * width;
    for (int row = 0; row < height; ++row)
        ConvertSpan(0, width, row, height, y, u, v, destination, lumaStride, chromaStride,
                    destinationStride);
}

void Yuv420ToRgb32Mmx(int width, int height, const uint8_t *y, const uint8_t *u, const uint8_t *v,
                      uint8_t *destination, int lumaStride, int chromaStride,
                      int destinationStride) {
    if (width <= 0 || height <= 0)
        return;
    if (destinationStride == 0)
        destinationStride = 4 * width;
    for (int pair = 0; pair < height / 2; ++pair) {
        const uint8_t *y0 = y + ptrdiff_t(2 * pair) * lumaStride;
        uint8_t *out0 = destination + ptrdiff_t(2 * pair) * destinationStride;
        const int done =
            ConvertRowPair(width, y0, y0 + lumaStride, u + ptrdiff_t(pair) * chromaStride,
                           v + ptrdiff_t(pair) * chromaStride, out0, out0 + destinationStride);
        for (int row = 2 * pair; row < 2 * pair + 2; ++row)
            ConvertSpan(done, width, row, height, y, u, v, destination, lumaStride, chromaStride,
                        destinationStride);
    }
    if (height % 2)
        ConvertSpan(0, width, height - 1, height, y, u, v, destination, lumaStride, chromaStride,
                    destinationStride);
}

SwsContext *YuvToRgbContext::ScalerFor(int width, int height) {
    // Accurate rounding keeps libswscale off its special unscaled converters, which work in
    // blocks of pixels: they leave the columns past the last block unwritten and write past
    // the end of the last row.
    bool made = false;
    SwsContext *scaler = scaler_.Get(width, height, AV_PIX_FMT_YUV420P, width, height,
                                     AV_PIX_FMT_RGB24, SWS_BILINEAR | SWS_ACCURATE_RND, &made);
    if (scaler && made) {
        const int *bt601 = sws_getCoefficients(SWS_CS_ITU601);
        sws_setColorspaceDetails(scaler, bt601, 0, bt601, 0, 0, 1 << 16, 1 << 16);
    }
    return scaler;
}

bool YuvToRgbContext::Setup(int bitsPerPixel, int width, int height) {
    scaler_.Reset();
    depth_ = bitsPerPixel;
    tables_ = false;
    if (bitsPerPixel == 32)
        return true;
    if (bitsPerPixel != 24 || width < 1 || height < 1)
        return false;
    tables_ = ScalerFor(width, height) != nullptr;
    return tables_;
}

bool YuvToRgbContext::ConvertToRgb24(const uint8_t *y, int lumaStride, const uint8_t *u,
                                     const uint8_t *v, int chromaStride, int chromaWidth,
                                     int chromaHeight, int columns, int rows, uint8_t *destination,
                                     int destinationStride) {
    if (depth_ != 24 || !tables_ || columns < 1 || rows < 1)
        return false;
    SwsContext *scaler = ScalerFor(columns, rows);  // the same context while the size stays
    if (!scaler)
        return false;
    // libswscale reads (columns + 1) / 2 x (rows + 1) / 2 chroma samples; pad when the
    // picture holds fewer, so nothing is read past its planes.
    const int needWidth = (columns + 1) / 2, needHeight = (rows + 1) / 2;
    if (needWidth > chromaWidth || needHeight > chromaHeight) {
        try {
            paddedU_.resize(size_t(needWidth) * size_t(needHeight));
            paddedV_.resize(paddedU_.size());
        } catch (const std::bad_alloc &) {
            return false;
        }
        for (int row = 0; row < needHeight; ++row) {
            for (int x = 0; x < needWidth; ++x) {
                const size_t to = size_t(row) * size_t(needWidth) + size_t(x);
                if (chromaWidth < 1 || chromaHeight < 1) {
                    paddedU_[to] = paddedV_[to] = 128;
                    continue;
                }
                const ptrdiff_t from = ptrdiff_t(std::min(row, chromaHeight - 1)) * chromaStride +
                                       std::min(x, chromaWidth - 1);
                paddedU_[to] = u[from];
                paddedV_[to] = v[from];
            }
        }
        u = paddedU_.data();
        v = paddedV_.data();
        chromaStride = needWidth;
    }
    // libswscale looks at four planes on either side.
    const uint8_t *planes[4] = {y, u, v, nullptr};
    const int strides[4] = {lumaStride, chromaStride, chromaStride, 0};
    uint8_t *out[4] = {destination, nullptr, nullptr, nullptr};
    const int outStrides[4] = {destinationStride, 0, 0, 0};
    return sws_scale(scaler, planes, strides, 0, rows, out, outStrides) == rows;
}
