/*
 * Turns separate planes into the single contiguous picture that ShowFrame takes. Planes already
 * laid out that way are passed on uncopied; others are gathered in a buffer the display owns and
 * reuses.
 */
#include "display/ZVDirectDisplay.h"

#include <new>

void CZVDirectDisplay::ShowPicture(const uint8_t *const planes[3], const int strides[3], int width,
                                   int height, const StretchedPlanes * /*stretched*/) {
    if (LieAsYv12Picture(planes, strides, width, height)) {
        ShowFrame(planes[0], width, height);
    } else if (const Yv12Picture *copy = CopyToPicture(planes, strides, width, height)) {
        ShowFrame(copy, width, height);
    }
}

bool CZVDirectDisplay::LieAsYv12Picture(const uint8_t *const planes[3], const int strides[3],
                                        int width, int height) {
    const Yv12Layout layout(width, height);
    // The strides and both chroma addresses must match, V directly after Y and U after V.
    return strides[0] == width && strides[1] == layout.ChromaWidth() &&
           strides[2] == layout.ChromaWidth() && planes[2] == layout.V(planes[0]) &&
           planes[1] == layout.U(planes[0]);
}

const Yv12Picture *CZVDirectDisplay::CopyToPicture(const uint8_t *const planes[3],
                                                   const int strides[3], int width, int height) {
    const Yv12Layout layout(width, height);
    // Only the byte count matters for reuse: 640 x 480 and 480 x 640 share one buffer. The next
    // copy overwrites the returned picture.
    if (!copy_ || copySize_ != layout.BufferSize()) {
        copySize_ = 0;
        copy_.reset(new (std::nothrow) Yv12Picture[layout.BufferSize()]());
        if (!copy_)
            return nullptr;
        copySize_ = layout.BufferSize();
    }
    layout.CopyPlanes(copy_.get(), planes[0], strides[0], planes[1], strides[1], planes[2],
                      strides[2]);
    return copy_.get();
}
