#include "player/StretchedPicture.h"

#include <algorithm>
#include <new>

bool StretchedPicture::Make(const uint8_t *const planes[3], const int strides[3],
                            const StretchSizes &sizes, qk::ScalerCache &scaler) {
    planes_ = {};
    const size_t bytes = qk::Yuv420Bytes(sizes.width, sizes.height);
    if (capacity_ < bytes) {
        Free();
        buffer_.reset(new (std::nothrow) uint8_t[bytes]);
        if (!buffer_)
            return false;
        capacity_ = bytes;
    }
    qk::SurfaceImage from;
    from.layout = qk::PixelLayout::Yv12;
    from.width = sizes.sourceWidth;
    from.height = sizes.sourceHeight;
    const qk::SurfaceImage to = qk::Yuv420Image(buffer_.get(), sizes.width, sizes.height);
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
