// The decode callback of the player fuzz targets: reads every byte of the planes or PCM it is
// handed, so that a buffer shorter than it is said to be shows as an over-read, and stops the
// run on a frame that breaks the callback's contract.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qk_player.h"

namespace fuzz_frames {

inline volatile uint8_t g_sink;

inline uint8_t SumRows(const uint8_t *plane, int stride, int width, int rows) {
    uint8_t sum = 0;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < width; ++x)
            sum ^= plane[ptrdiff_t(y) * stride + x];
    return sum;
}

// Reads a whole picture (4:2:0, both chroma planes at stride1) or PCM block.
inline void ReadDecodedFrame(uint8_t *p0, uint8_t *p1, uint8_t *p2, int stride0, int stride1,
                             const DecodeFrameInfo *info) {
    if (!info)
        __builtin_trap();
    uint8_t sum = 0;
    if (info->kind == DECODE_FRAME_PCM) {
        if (stride0 > 0 && !p0)
            __builtin_trap();
        sum = SumRows(p0, stride0, stride0, stride0 > 0 ? 1 : 0);
    } else if (info->kind == DECODE_FRAME_PICTURE) {
        if (info->width <= 0 || info->height <= 0 || !p0 || !p1 || !p2 || stride0 < info->width ||
            stride1 < (info->width + 1) / 2)
            __builtin_trap();
        const int chromaWidth = (info->width + 1) / 2;
        const int chromaRows = (info->height + 1) / 2;
        sum = SumRows(p0, stride0, info->width, info->height) ^
              SumRows(p1, stride1, chromaWidth, chromaRows) ^
              SumRows(p2, stride1, chromaWidth, chromaRows);
    } else {
        __builtin_trap();  // only pictures and PCM are delivered
    }
    g_sink = g_sink ^ sum;
}

}  // namespace fuzz_frames
