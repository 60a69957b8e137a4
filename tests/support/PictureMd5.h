// The MD5 of a 4:2:0 picture as framemd5 hashes a yuv420p frame: each plane's rows without
// their padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" {
#include <libavutil/md5.h>
#include <libavutil/mem.h>
}

namespace qktest {

// Rows are fed plane by plane, top to bottom, into one running hash, so the result depends on the
// order of `planes` but not on the strides.
inline std::string Md5Of420(const uint8_t *const planes[3], const int strides[3], int width,
                            int height) {
    AVMD5 *md5 = av_md5_alloc();
    av_md5_init(md5);
    // Chroma sizes round up so that an odd edge keeps its last sample: a 5x3 picture has 3x2
    // chroma planes.
    const int widths[3] = {width, (width + 1) / 2, (width + 1) / 2};
    const int heights[3] = {height, (height + 1) / 2, (height + 1) / 2};
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < heights[p]; ++y)
            av_md5_update(md5, planes[p] + static_cast<ptrdiff_t>(y) * strides[p],
                          static_cast<size_t>(widths[p]));
    uint8_t digest[16];
    av_md5_final(md5, digest);
    av_free(md5);
    static const char *hex = "0123456789abcdef";
    std::string text;
    // High nibble first, so byte 0x0a becomes "0a" and the text always has 32 lowercase digits.
    for (uint8_t byte : digest) {
        text += hex[byte >> 4];
        text += hex[byte & 15];
    }
    return text;
}

}  // namespace qktest
