/*
 * Fills or assembles a gapless picture buffer, taking all plane positions from the layout.
 */
#include "display/Yv12Picture.h"

#include <cstring>

#include "platform/FastMemcpy.h"

void Yv12Layout::FillBlack(Yv12Picture *picture) const {
    std::memset(picture, 0, LumaSize());
    // Covers both chroma planes and any spare bytes: 3 x 3 has 9 luma bytes and sets the remaining
    // 4, though its planes use 2.
    std::memset(picture + LumaSize(), 128, BufferSize() - LumaSize());
}

namespace {

// The source advances by its stride, the destination by the width, which drops padding.
void CopyRows(uint8_t *destination, const uint8_t *source, int stride, int width, int rows) {
    for (int row = 0; row < rows; ++row) {
        FastMemcpy(destination, source, size_t(width));
        destination += width;
        source += stride;
    }
}

}  // namespace

void Yv12Layout::CopyPlanes(Yv12Picture *picture, const uint8_t *y, int yStride, const uint8_t *u,
                            int uStride, const uint8_t *v, int vStride) const {
    CopyRows(Y(picture), y, yStride, width_, height_);
    CopyRows(V(picture), v, vStride, ChromaWidth(), ChromaHeight());
    CopyRows(U(picture), u, uStride, ChromaWidth(), ChromaHeight());
}
