// libjpeg-turbo as the JPEG benches' peer: planar Y, Cb, Cr in (raw data, so it converts no
// colours), with its chroma enlarged beforehand for the 4:4:4 path.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace bench {

// A quarter-size chroma plane of a width x height picture enlarged 2x2 to full size.
inline std::vector<uint8_t> EnlargeChroma(const uint8_t *quarter, int width, int height) {
    std::vector<uint8_t> full(size_t(width) * size_t(height));
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            full[size_t(row) * width + column] =
                quarter[size_t(row / 2) * size_t(width / 2) + column / 2];
    return full;
}

// Compresses the planes through `info`, created and given its destination by the caller, at
// `quality`: 1x1 sampling with the float DCT from full-size chroma (`float444`), or libjpeg's
// defaults (2x2 sampling, integer DCT) from quarter-size chroma.
inline void CompressPlanes(jpeg_compress_struct &info, const uint8_t *const planes[3], int width,
                           int height, int quality, bool float444) {
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = 3;
    info.in_color_space = JCS_YCbCr;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    if (float444) {
        for (int c = 0; c < 3; ++c)
            info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
        info.dct_method = JDCT_FLOAT;
    }
    info.raw_data_in = TRUE;
    jpeg_start_compress(&info, TRUE);
    const int chromaShift = float444 ? 0 : 1;
    const int rowsPerCall = float444 ? 8 : 16;
    JSAMPROW rows[3][16];
    JSAMPARRAY arrays[3] = {rows[0], rows[1], rows[2]};
    while (info.next_scanline < info.image_height) {
        for (int c = 0; c < 3; ++c) {
            const int shift = c == 0 ? 0 : chromaShift;
            const int planeWidth = width >> shift, planeHeight = height >> shift;
            const int count = rowsPerCall >> shift;
            for (int r = 0; r < count; ++r) {
                const int row =
                    std::min(static_cast<int>(info.next_scanline >> shift) + r, planeHeight - 1);
                rows[c][r] =
                    const_cast<uint8_t *>(planes[c]) + static_cast<size_t>(row) * planeWidth;
            }
        }
        jpeg_write_raw_data(&info, arrays, JDIMENSION(rowsPerCall));
    }
    jpeg_finish_compress(&info);
}

}  // namespace bench
