#pragma once

// Baseline JPEG writer: turns one YUV 4:2:0 picture into a complete JFIF file in memory, for the
// snapshots of the player.

#include <cstddef>
#include <cstdint>

// Result of EncodeYuvToJpeg besides 0 (success).
inline constexpr int kJpegInvalidArguments = -1;  // also: working memory could not be allocated
inline constexpr int kJpegOutputTooSmall = -2;

// The largest file EncodeYuvToJpeg can write for a picture of width x height, whatever its
// content and quality: an output of this capacity never makes it fail for size. 0 for a size it
// refuses (not 1..65535 each way); SIZE_MAX if the bound does not fit in size_t. The bound is
// far above ordinary files (about 19.5 bytes a pixel): allocate it without clearing it, so that
// the pages the file does not reach are never touched.
size_t JpegMaxEncodedSize(int width, int height);

// Writes the picture as a baseline sequential JFIF file (SOI to EOI) at the start of output and
// stores its length in *outLength. The file is 4:4:4 (the chroma is enlarged 2x2 by nearest
// neighbour), uses the T.81 Annex K tables scaled by quality and a floating-point AAN DCT.
//
// The Y plane has stride bytes per row (stride >= width) and height rows; U (Cb) and V (Cr) have
// stride / 2 bytes per row and height / 2 rows, and picture sample (x, y) takes chroma sample
// (x / 2, y / 2). Samples past the last chroma column or row repeat it (planes with no samples,
// as for a 1x1 picture, count as neutral grey). Sizes that are not multiples of 8 are padded to
// whole blocks by repeating the last column and row; SOF0 gives the true size, except that widths
// 856 and 432 (the decoder's padding of 854 and 426) are written as 854 and 426.
//
// Nothing is written at or past output + capacity. Returns 0 with the length on success;
// kJpegOutputTooSmall with length 0 when the file does not fit (JpegMaxEncodedSize always does);
// kJpegInvalidArguments with length 0 for null pointers (U and V may be null only when they hold
// no samples), a size outside 1..65535, a stride below the width, or when working memory cannot
// be allocated. The length is an int, so at most INT_MAX bytes of the capacity are used. Calls
// may run on several threads at once.
int EncodeYuvToJpeg(int *outLength, int stride, const uint8_t *y, const uint8_t *u,
                    const uint8_t *v, int width, int height, int quality, uint8_t *output,
                    size_t capacity);
