#include "player/StretchedPicture.h"

#include <new>

bool StretchedPicture::Make(const uint8_t *const planes[3], const int strides[3],
                            const StretchSizes &sizes, qk::ScalerCache &scaler) {
    planes_ = {};
    const int chromaWidth = (sizes.width + 1) / 2;
    const size_t lumaBytes = size_t(sizes.width) * size_t(sizes.height);
    const size_t chromaBytes = size_t(chromaWidth) * size_t((sizes.height + 1) / 2);
    if (capacity_ < lumaBytes + 2 * chromaBytes) {
        Free();
        buffer_.reset(new (std::nothrow) uint8_t[lumaBytes + 2 * chromaBytes]);
        if (!buffer_)
            return false;
        capacity_ = lumaBytes + 2 * chromaBytes;
    }
    qk::SurfaceImage from;
    from.layout = qk::PixelLayout::Yv12;
    from.width = sizes.sourceWidth;
    from.height = sizes.sourceHeight;
    qk::SurfaceImage to;
    to.layout = qk::PixelLayout::Yv12;
    to.width = sizes.width;
    to.height = sizes.height;
    to.planes[0] = buffer_.get();
    to.planes[1] = to.planes[0] + lumaBytes;
    to.planes[2] = to.planes[1] + chromaBytes;
    to.strides[0] = sizes.width;
    to.strides[1] = to.strides[2] = chromaWidth;
    for (int p = 0; p < 3; ++p)
        from.planes[p] = const_cast<uint8_t *>(planes[p]);  // only read
    std::copy(strides, strides + 3, from.strides);
    if (!qk::StretchImage(from, to, scaler))
        return false;
    for (int p = 0; p < 3; ++p) {
        planes_.planes[p] = to.planes[p];
        planes_.strides[p] = to.strides[p];
    }
    planes_.sizes = sizes;
    return true;
}

void StretchedPicture::Free() {
    buffer_.reset();
    capacity_ = 0;
    planes_ = {};
}
