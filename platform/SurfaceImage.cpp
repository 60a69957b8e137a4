/*
 * Describes pictures as views of memory owned elsewhere, and copies, scales, converts and fills
 * them. A caller typically clips a rectangle with ClipToImage, narrows the view with CropImage and
 * passes it to StretchImage. That copies rows when layout and size match, and otherwise runs
 * libswscale with a context from the caller's ScalerCache, sometimes in two passes through the
 * cache's 4:2:0 picture. A cache is changed by these calls and has no lock, so threads must not
 * share one without their own locking.
 */
#include "platform/SurfaceImage.h"

#include <algorithm>
#include <cstring>
#include <new>

extern "C" {
#include <libswscale/swscale.h>
}

namespace qk {
namespace {

AVPixelFormat FfmpegFormat(PixelLayout layout) {
    switch (layout) {
    case PixelLayout::Bgrx32: return AV_PIX_FMT_BGR0;
    case PixelLayout::Rgb24: return AV_PIX_FMT_RGB24;
    case PixelLayout::Rgb565: return AV_PIX_FMT_RGB565LE;
    case PixelLayout::Yv12: return AV_PIX_FMT_YUV420P;
    }
    return AV_PIX_FMT_NONE;
}

int PlaneCount(PixelLayout layout) { return layout == PixelLayout::Yv12 ? 3 : 1; }

}  // namespace

int BytesPerPixel(PixelLayout layout) {
    switch (layout) {
    case PixelLayout::Bgrx32: return 4;
    case PixelLayout::Rgb24: return 3;
    case PixelLayout::Rgb565: return 2;
    case PixelLayout::Yv12: return 0;
    }
    return 0;
}

// Odd sizes round the chroma planes up: 5 x 3 takes 15 bytes of luma and two planes of 3 x 2, 27
// in all.
size_t Yuv420Bytes(int width, int height) {
    return size_t(width) * size_t(height) + 2 * (size_t(width + 1) / 2) * (size_t(height + 1) / 2);
}

// The view does not own `buffer`, which must outlive it. For 5 x 3 the planes start at bytes 0, 15
// and 21.
SurfaceImage Yuv420Image(uint8_t *buffer, int width, int height) {
    SurfaceImage image;
    image.layout = PixelLayout::Yv12;
    image.width = width;
    image.height = height;
    const int chromaWidth = (width + 1) / 2;
    image.planes[0] = buffer;
    image.planes[1] = buffer + size_t(width) * size_t(height);
    image.planes[2] = image.planes[1] + size_t(chromaWidth) * size_t((height + 1) / 2);
    image.strides[0] = width;
    image.strides[1] = image.strides[2] = chromaWidth;
    return image;
}

// Changes `rect` even when it returns false. On a 100 x 50 image, (-10, 20, 120, 60) becomes (0,
// 20, 100, 50).
bool ClipToImage(const SurfaceImage &image, RECT *rect) {
    rect->left = std::max(rect->left, 0);
    rect->top = std::max(rect->top, 0);
    rect->right = std::min(rect->right, image.width);
    rect->bottom = std::min(rect->bottom, image.height);
    return rect->right > rect->left && rect->bottom > rect->top;
}

// Shares the pixels and strides of `image`; just the start and the size change. An unclipped
// `rect` would give pointers outside the picture.
SurfaceImage CropImage(const SurfaceImage &image, const RECT &rect) {
    SurfaceImage part = image;
    part.width = rect.right - rect.left;
    part.height = rect.bottom - rect.top;
    if (image.layout == PixelLayout::Yv12) {
        part.planes[0] += ptrdiff_t(rect.top) * image.strides[0] + rect.left;
        // One chroma sample covers two columns and two rows, so the origin is halved, rounding
        // down: left = 5 starts at chroma column 2, which also serves luma column 4.
        for (int p = 1; p < 3; ++p)
            part.planes[p] += ptrdiff_t(rect.top / 2) * image.strides[p] + rect.left / 2;
    } else {
        part.planes[0] += ptrdiff_t(rect.top) * image.strides[0] +
                          ptrdiff_t(rect.left) * BytesPerPixel(image.layout);
    }
    return part;
}

bool StretchImage(const SurfaceImage &source, const SurfaceImage &destination, ScalerCache &cache) {
    // Nothing to draw counts as success, and libswscale is not asked for a context of zero size.
    if (source.width <= 0 || source.height <= 0 || destination.width <= 0 ||
        destination.height <= 0)
        return true;
    if (source.layout == destination.layout && source.width == destination.width &&
        source.height == destination.height) {
        // Same layout and size: a plain copy of the rows.
        for (int p = 0; p < PlaneCount(source.layout); ++p) {
            const bool chroma = p > 0;
            const int rows = chroma ? (source.height + 1) / 2 : source.height;
            const size_t bytes = source.layout == PixelLayout::Yv12
                                     ? size_t(chroma ? (source.width + 1) / 2 : source.width)
                                     : size_t(source.width) * size_t(BytesPerPixel(source.layout));
            // Rows without gaps on both sides go in one copy. A negative stride turns into a huge
            // size_t, fails this test and is handled row by row.
            if (size_t(source.strides[p]) == bytes && size_t(destination.strides[p]) == bytes) {
                std::memcpy(destination.planes[p], source.planes[p], bytes * size_t(rows));
                continue;
            }
            for (int row = 0; row < rows; ++row)
                std::memcpy(destination.planes[p] + ptrdiff_t(row) * destination.strides[p],
                            source.planes[p] + ptrdiff_t(row) * source.strides[p], bytes);
        }
        return true;
    }
    // Between YUV and RGB of one size libswscale takes its special unscaled converters, which
    // work in blocks of pixels: on a width that is not a whole number of blocks they write
    // past the end of the last row or leave the last columns unwritten. Accurate rounding keeps
    // it off them there.
    const bool sameSize = source.width == destination.width && source.height == destination.height;
    const bool toRgb =
        source.layout == PixelLayout::Yv12 && destination.layout != PixelLayout::Yv12;
    const bool wholeBlocks = destination.width % 16 == 0;
    if (toRgb && !sameSize && wholeBlocks) {
        // Scaled to 4:2:0 first and converted at the destination's size after: libswscale's
        // vertical scaler has vector code for planar output only, and its unscaled converter is
        // many times faster than the scaled one.
        const SurfaceImage *between = cache.Intermediate(destination.width, destination.height);
        if (between && StretchImage(source, *between, cache))
            return StretchImage(*between, destination, cache);
    }
    // True for a conversion between YUV and RGB at one size, except to RGB at a multiple of 16:
    // 720 wide keeps the fast converter, 722 does not.
    const bool accurate =
        sameSize &&
        (source.layout == PixelLayout::Yv12) != (destination.layout == PixelLayout::Yv12) &&
        !(toRgb && wholeBlocks);
    const int flags = accurate ? SWS_BILINEAR | SWS_ACCURATE_RND : SWS_BILINEAR;
    SwsContext *scaler =
        cache.Get(source.width, source.height, FfmpegFormat(source.layout), destination.width,
                  destination.height, FfmpegFormat(destination.layout), flags);
    if (!scaler)
        return false;
    sws_scale(scaler, source.planes, source.strides, 0, source.height, destination.planes,
              destination.strides);
    return true;
}

void ScalerCache::FreeScaler::operator()(SwsContext *context) const { sws_freeContext(context); }

// The keys stay behind, but Get does not match an entry whose context is null.
void ScalerCache::Reset() {
    for (Entry &entry : entries_)
        entry.context.reset();
}

SwsContext *ScalerCache::Get(int sourceWidth, int sourceHeight, int sourceFormat,
                             int destinationWidth, int destinationHeight, int destinationFormat,
                             int flags, bool *made) {
    if (made)
        *made = false;
    const int key[7] = {sourceWidth,       sourceHeight,      sourceFormat, destinationWidth,
                        destinationHeight, destinationFormat, flags};
    // Brings the other entry to the front, where it is either a hit or the older one to replace.
    // After A then B, asking for A swaps it forward; asking for C next replaces B and keeps A. Two
    // entries let both passes of a two-step stretch stay cached.
    if (!entries_[0].context || !std::equal(key, key + 7, entries_[0].key))
        std::swap(entries_[0], entries_[1]);
    Entry &entry = entries_[0];
    if (entry.context && std::equal(key, key + 7, entry.key))
        return entry.context.get();
    // Frees the context this entry held, so a pointer from an earlier Get for it is no longer
    // valid.
    entry.context.reset(sws_getContext(
        sourceWidth, sourceHeight, AVPixelFormat(sourceFormat), destinationWidth, destinationHeight,
        AVPixelFormat(destinationFormat), flags, nullptr, nullptr, nullptr));
    std::copy(key, key + 7, entry.key);
    if (made)
        *made = entry.context != nullptr;
    return entry.context.get();
}

// The same picture is handed out each time, so its contents last until the next user writes to it,
// and a change of size frees the old pixels.
const SurfaceImage *ScalerCache::Intermediate(int width, int height) {
    if (intermediateBuffer_ && intermediate_.width == width && intermediate_.height == height)
        return &intermediate_;
    intermediateBuffer_.reset(new (std::nothrow) uint8_t[Yuv420Bytes(width, height)]);
    if (!intermediateBuffer_)
        return nullptr;
    intermediate_ = Yuv420Image(intermediateBuffer_.get(), width, height);
    return &intermediate_;
}

void FillImage(const SurfaceImage &image, uint32_t colour) {
    if (image.layout == PixelLayout::Yv12) {
        for (int row = 0; row < image.height; ++row)
            std::memset(image.planes[0] + ptrdiff_t(row) * image.strides[0], int(colour & 0xFF),
                        size_t(image.width));
        for (int p = 1; p < 3; ++p)
            for (int row = 0; row < (image.height + 1) / 2; ++row)
                std::memset(image.planes[p] + ptrdiff_t(row) * image.strides[p], 128,
                            size_t(image.width + 1) / 2);
        return;
    }
    const int bytes = BytesPerPixel(image.layout);
    uint8_t pixel[4];
    // Lowest byte first, whatever the host's byte order: 0xF800 on Rgb565 is stored as 00 F8. On
    // Rgb24 the low byte lands in red.
    for (int i = 0; i < 4; ++i)
        pixel[i] = uint8_t(colour >> (8 * i));
    for (int row = 0; row < image.height; ++row) {
        uint8_t *p = image.planes[0] + ptrdiff_t(row) * image.strides[0];
        // Zero has the same bytes in each packed layout, so whole rows can be cleared at once.
        if (colour == 0) {
            std::memset(p, 0, size_t(image.width) * size_t(bytes));
            continue;
        }
        for (int x = 0; x < image.width; ++x, p += bytes)
            std::memcpy(p, pixel, size_t(bytes));
    }
}

}  // namespace qk
