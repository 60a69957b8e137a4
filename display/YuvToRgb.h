// YUV 4:2:0 to RGB conversion for the display's RGB fallback: the fixed-point 32-bit converter
// and the state of libswscale's 24-bit conversion.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/SurfaceImage.h"

// Converts width x height pixels of a YUV 4:2:0 picture into 4 bytes a pixel, B, G, R, 0, with
// the ITU-R BT.601 limited-range equations in signed 16-bit fixed point (each product keeps
// the upper 16 bits). Steps of 16 pixels by 2 rows run with SSE2 (8 values an operation, the
// chroma terms computed once for both rows); the columns past the last whole step and a last
// odd row are converted by the plain version. The chroma planes hold
// width / 2 x height / 2 samples (rounded down, as a picture buffer holds them); pixels past
// them take the nearest sample. Destination rows are `destinationStride` bytes apart
// (0: 4 x width).
void Yuv420ToRgb32Mmx(int width, int height, const uint8_t *y, const uint8_t *u, const uint8_t *v,
                      uint8_t *destination, int lumaStride, int chromaStride,
                      int destinationStride = 0);
// The same conversion in plain C++, pixel by pixel.
void Yuv420ToRgb32Scalar(int width, int height, const uint8_t *y, const uint8_t *u,
                         const uint8_t *v, uint8_t *destination, int lumaStride, int chromaStride,
                         int destinationStride = 0);

// The state of libswscale's YUV 4:2:0 to RGB conversion as the display sets it up: BT.601
// coefficients for source and destination, brightness 0, contrast and saturation 1.0,
// limited range, and the depth of the surface.
class YuvToRgbContext {
public:
    YuvToRgbContext() = default;
    YuvToRgbContext(const YuvToRgbContext &) = delete;
    YuvToRgbContext &operator=(const YuvToRgbContext &) = delete;

    // Sets up the conversion for pictures of width x height at `bitsPerPixel`: true for 24
    // (libswscale's tables are built) and 32 (the fixed-point converter needs none), false
    // for every other depth, which leaves no tables.
    bool Setup(int bitsPerPixel, int width, int height);
    int Depth() const { return depth_; }

    // 24 bits a pixel, bytes R, G, B: `columns` x `rows` pixels into `destination`. The
    // chroma planes hold chromaWidth x chromaHeight samples; where the conversion needs more
    // (odd sizes) the nearest ones stand in. False without 24-bit tables.
    bool ConvertToRgb24(const uint8_t *y, int lumaStride, const uint8_t *u, const uint8_t *v,
                        int chromaStride, int chromaWidth, int chromaHeight, int columns, int rows,
                        uint8_t *destination, int destinationStride);

private:
    // libswscale's context for width x height, with the colour-space details set.
    SwsContext *ScalerFor(int width, int height);

    int depth_ = 0;
    bool tables_ = false;  // set up for 24 bits
    qk::ScalerCache scaler_;
    std::vector<uint8_t> paddedU_;
    std::vector<uint8_t> paddedV_;
};
