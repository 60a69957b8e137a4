// The one format in which decoded pictures are kept: a contiguous buffer holding the Y plane
// (height rows of width bytes), then V, then U (each height / 2 rows of width / 2 bytes),
// without gaps or header. Whoever hands a picture on passes its width and height beside it.
#pragma once

#include <cstddef>
#include <cstdint>

using Yv12Picture = uint8_t;

// Where the planes of a width x height picture lie. Every reader and writer of pictures goes
// through these helpers so that odd sizes (whose chroma halves round down) stay consistent.
class Yv12Layout {
public:
    constexpr Yv12Layout(int width, int height)
        : width_(width > 0 ? width : 0), height_(height > 0 ? height : 0) {}

    constexpr int Width() const { return width_; }
    constexpr int Height() const { return height_; }
    constexpr int ChromaWidth() const { return width_ / 2; }
    constexpr int ChromaHeight() const { return height_ / 2; }
    constexpr size_t LumaSize() const { return size_t(width_) * size_t(height_); }
    constexpr size_t ChromaSize() const { return size_t(ChromaWidth()) * size_t(ChromaHeight()); }
    constexpr size_t VOffset() const { return LumaSize(); }
    constexpr size_t UOffset() const { return LumaSize() + ChromaSize(); }
    // The bytes a picture buffer holds: w*h + (w*h)/2 (at least the three planes).
    constexpr size_t BufferSize() const { return LumaSize() + LumaSize() / 2; }

    template <class T> T *Y(T *picture) const { return picture; }
    template <class T> T *V(T *picture) const { return picture + VOffset(); }
    template <class T> T *U(T *picture) const { return picture + UOffset(); }

    // Black: Y 0, U and V 128 (the whole buffer, including any bytes after the planes).
    void FillBlack(Yv12Picture *picture) const;
    // Copies three planes (Y, U, V with their strides) into `picture`, rows without gaps.
    void CopyPlanes(Yv12Picture *picture, const uint8_t *y, int yStride, const uint8_t *u,
                    int uStride, const uint8_t *v, int vStride) const;

private:
    int width_;
    int height_;
};
