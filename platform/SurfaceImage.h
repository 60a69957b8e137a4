// Pictures in the pixel layouts of display surfaces, and the stretching copy between them
// (libswscale) that Blt uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/WindowTypes.h"

struct SwsContext;

namespace qk {

enum class PixelLayout {
    Bgrx32,  // 4 bytes a pixel: B, G, R, X
    Rgb24,   // 3 bytes a pixel: R, G, B
    Rgb565,  // 16-bit little-endian 5-6-5
    Yv12,    // planes Y, V, U; chroma halves rounded up
};

int BytesPerPixel(PixelLayout layout);  // 0 for Yv12

// A view of pixels: plane 0 is Y (or the packed pixels), 1 is U and 2 is V.
struct SurfaceImage {
    PixelLayout layout = PixelLayout::Bgrx32;
    int width = 0;
    int height = 0;
    uint8_t *planes[4] = {};  // libswscale looks at four
    int strides[4] = {};
};

// Bytes of a YUV 4:2:0 picture of this size whose rows have no gaps (chroma halves rounded up).
size_t Yuv420Bytes(int width, int height);
// Such a picture over `buffer` (of Yuv420Bytes): Y, then U, then V.
SurfaceImage Yuv420Image(uint8_t *buffer, int width, int height);

// The part of `image` inside `rect` (already clipped to it).
SurfaceImage CropImage(const SurfaceImage &image, const RECT &rect);
// Clips `rect` to the image; false when nothing is left.
bool ClipToImage(const SurfaceImage &image, RECT *rect);

// The libswscale contexts of the last two conversions asked for, kept between calls while they
// stay the same, and the 4:2:0 picture a stretch from YUV to RGB passes through.
// (sws_getCachedContext cannot serve: libswscale adjusts the flags it stores, so its cache
// misses on every call for YUV to RGB and a new context is built each time.)
class ScalerCache {
public:
    ScalerCache() = default;
    ScalerCache(const ScalerCache &) = delete;
    ScalerCache &operator=(const ScalerCache &) = delete;
    // The context for this conversion, or null when libswscale cannot make one; `made` tells
    // whether it was made by this call.
    SwsContext *Get(int sourceWidth, int sourceHeight, int sourceFormat, int destinationWidth,
                    int destinationHeight, int destinationFormat, int flags, bool *made = nullptr);
    void Reset();
    // A 4:2:0 picture of this size kept for the caller; null when memory runs out.
    const SurfaceImage *Intermediate(int width, int height);

private:
    struct FreeScaler {
        void operator()(SwsContext *context) const;
    };
    struct Entry {
        std::unique_ptr<SwsContext, FreeScaler> context;
        int key[7] = {};
    };
    // The one used last first.
    Entry entries_[2];
    std::unique_ptr<uint8_t[]> intermediateBuffer_;
    SurfaceImage intermediate_;
};

// Copies `source` onto `destination`, stretching to its size and converting its layout.
// False on failure.
bool StretchImage(const SurfaceImage &source, const SurfaceImage &destination, ScalerCache &cache);

// Fills the image with a colour value in its own layout (on Yv12: luma = the low byte,
// chroma neutral).
void FillImage(const SurfaceImage &image, uint32_t colour);

}  // namespace qk
