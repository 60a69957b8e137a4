#include "codecs/jpeg/JpegWriter.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "codecs/jpeg/JpegEncoderContext.h"
#include "codecs/jpeg/JpegForwardDct.h"

namespace {

// Largest entropy-coded size of one MCU, in bits: per block the longest DC code (9 bits for
// luminance, 11 for chrominance) with its 11 value bits, and 63 AC coefficients of at most a 16-bit
// code and 10 value bits each (ZRL and EOB cost less than the coefficients they stand for).
constexpr uint64_t kMaxMcuBits = (9 + 11 + 63 * 26) + 2 * (11 + 11 + 63 * 26);

struct Picture {
    const uint8_t *y, *u, *v;
    int stride, width, height;
    int chromaStride;  // bytes per chroma row; also the chroma columns that may be read
    int chromaHeight;  // chroma rows
    int blockColumns;  // ceil(width / 8)
    int blockRows;     // ceil(height / 8)
    int paddedWidth;   // 8 * blockColumns
};

// The writer's working memory for one block row: padded sample rows and the quantised
// coefficients of the three components.
struct BlockRowBuffers {
    std::unique_ptr<uint8_t[]> memory;
    int16_t *coefficients[3];
    uint8_t *lumaRows;       // 8 padded rows, used when the width is not a multiple of 8
    uint8_t *chromaRows[2];  // 4 enlarged rows each, for Cb and Cr
    uint8_t *grey;           // one row of 128, for chroma planes without samples

    bool Allocate(const Picture &picture) {
        const size_t width = static_cast<size_t>(picture.paddedWidth);
        const size_t coefficientBytes =
            64 * sizeof(int16_t) * static_cast<size_t>(picture.blockColumns);
        memory.reset(new (std::nothrow) uint8_t[3 * coefficientBytes + (8 + 4 + 4 + 1) * width]);
        if (!memory)
            return false;
        for (int c = 0; c < 3; ++c)
            coefficients[c] = reinterpret_cast<int16_t *>(memory.get() + c * coefficientBytes);
        lumaRows = memory.get() + 3 * coefficientBytes;
        chromaRows[0] = lumaRows + 8 * width;
        chromaRows[1] = chromaRows[0] + 4 * width;
        grey = chromaRows[1] + 4 * width;
        std::memset(grey, 128, width);
        return true;
    }
};

// Repeats the last sample of a row of `width` samples up to `paddedWidth`.
void PadRow(uint8_t *row, int width, int paddedWidth) {
    std::memset(row + width, row[width - 1], static_cast<size_t>(paddedWidth - width));
}

}  // namespace

// Enlarges one chroma row to the picture's width (each sample twice, the last available one
// repeated where the plane has no more columns) and pads it to whole blocks.
static void JpegUpsampleChroma(uint8_t *destination, int width, int paddedWidth,
                               const uint8_t *source, int sourceColumns) {
    const int pairs = std::min(width / 2, sourceColumns);
    for (int i = 0; i < pairs; ++i) {
        destination[2 * i] = source[i];
        destination[2 * i + 1] = source[i];
    }
    for (int x = 2 * pairs; x < width; ++x)
        destination[x] = source[std::min(x / 2, sourceColumns - 1)];
    PadRow(destination, width, paddedWidth);
}

// Points rows[0..7] at the 8 padded luma rows of block row `blockRow` (rows past the picture
// repeat its last row); copies them only when the width needs padding.
static void JpegLumaBlockRow(const Picture &picture, int blockRow, BlockRowBuffers &buffers,
                             const uint8_t *rows[8]) {
    for (int r = 0; r < 8; ++r) {
        const int y = std::min(8 * blockRow + r, picture.height - 1);
        const uint8_t *source =
            picture.y + static_cast<size_t>(y) * static_cast<size_t>(picture.stride);
        if (picture.width == picture.paddedWidth) {
            rows[r] = source;
            continue;
        }
        uint8_t *row =
            buffers.lumaRows + static_cast<size_t>(r) * static_cast<size_t>(picture.paddedWidth);
        std::memcpy(row, source, static_cast<size_t>(picture.width));
        PadRow(row, picture.width, picture.paddedWidth);
        rows[r] = row;
    }
}

// The same for one chroma plane: its 4 rows of this block row, enlarged, each serving 2 rows.
static void JpegChromaBlockRow(const Picture &picture, const uint8_t *plane, int blockRow,
                               uint8_t *buffer, const uint8_t *grey, const uint8_t *rows[8]) {
    if (picture.chromaStride == 0 || picture.chromaHeight == 0 || plane == nullptr) {
        std::fill(rows, rows + 8, grey);
        return;
    }
    for (int k = 0; k < 4; ++k) {
        const int row = std::min(4 * blockRow + k, picture.chromaHeight - 1);
        uint8_t *destination =
            buffer + static_cast<size_t>(k) * static_cast<size_t>(picture.paddedWidth);
        JpegUpsampleChroma(destination, picture.width, picture.paddedWidth,
                           plane +
                               static_cast<size_t>(row) * static_cast<size_t>(picture.chromaStride),
                           picture.chromaStride);
        rows[2 * k] = rows[2 * k + 1] = destination;
    }
}

// Codes every MCU (one block of Y, Cb and Cr each), one row of blocks at a time; stops early once
// the output is full.
static void JpegEncodeImage(JpegEncoderContext &context, const Picture &picture,
                            BlockRowBuffers &buffers) {
    int16_t previousDc[3] = {0, 0, 0};
    const float *divisors[3] = {context.lumaDivisors, context.chromaDivisors,
                                context.chromaDivisors};
    const JpegHuffmanCode *dc[3] = {context.dcLuma, context.dcChroma, context.dcChroma};
    const JpegHuffmanCode *ac[3] = {context.acLuma, context.acChroma, context.acChroma};
    for (int blockRow = 0; blockRow < picture.blockRows && !context.writer.overflow; ++blockRow) {
        const uint8_t *rows[3][8];
        JpegLumaBlockRow(picture, blockRow, buffers, rows[0]);
        JpegChromaBlockRow(picture, picture.u, blockRow, buffers.chromaRows[0], buffers.grey,
                           rows[1]);
        JpegChromaBlockRow(picture, picture.v, blockRow, buffers.chromaRows[1], buffers.grey,
                           rows[2]);
        for (int c = 0; c < 3; ++c)
            JpegTransformBlockRow(rows[c], picture.blockColumns, divisors[c],
                                  buffers.coefficients[c]);
        for (int b = 0; b < picture.blockColumns; ++b)
            for (int c = 0; c < 3; ++c)
                JpegEncodeBlock(context, buffers.coefficients[c] + 64 * b, dc[c], ac[c],
                                previousDc[c]);
    }
}

static bool ValidSize(int width, int height) {
    return width >= 1 && width <= 65535 && height >= 1 && height <= 65535;
}

size_t JpegMaxEncodedSize(int width, int height) {
    if (!ValidSize(width, height))
        return 0;
    const uint64_t mcus =
        static_cast<uint64_t>((width + 7) / 8) * static_cast<uint64_t>((height + 7) / 8);
    // Every entropy-coded byte may be followed by a stuffed 0x00.
    const uint64_t bytes =
        kJpegHeaderBytes + 2 * ((mcus * kMaxMcuBits + 7) / 8) + kJpegTrailerBytes;
    return bytes > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(bytes);
}

int EncodeYuvToJpeg(int *outLength, int stride, const uint8_t *y, const uint8_t *u,
                    const uint8_t *v, int width, int height, int quality, uint8_t *output,
                    size_t capacity) {
    if (outLength == nullptr)
        return kJpegInvalidArguments;
    *outLength = 0;
    if (y == nullptr || output == nullptr || !ValidSize(width, height) || stride < width)
        return kJpegInvalidArguments;
    const bool hasChroma = stride / 2 > 0 && height / 2 > 0;
    if (hasChroma && (u == nullptr || v == nullptr))
        return kJpegInvalidArguments;

    Picture picture{y,      u,          v,          stride,          width,
                    height, stride / 2, height / 2, (width + 7) / 8, (height + 7) / 8,
                    0};
    picture.paddedWidth = 8 * picture.blockColumns;
    BlockRowBuffers buffers;
    if (!buffers.Allocate(picture))
        return kJpegInvalidArguments;

    // The length is reported as an int.
    capacity = std::min(capacity, static_cast<size_t>(INT_MAX));
    if (capacity < kJpegHeaderBytes + kJpegTrailerBytes)
        return kJpegOutputTooSmall;

    JpegEncoderContext context{};
    JpegPrepareContext(context, quality);

    const size_t headerEnd = JpegWriteHeaders(context, output, width, height);
    JpegStartBits(context.writer, output + headerEnd, output + capacity - kJpegTrailerBytes);
    JpegEncodeImage(context, picture, buffers);
    JpegFlushBits(context.writer);
    if (context.writer.overflow)
        return kJpegOutputTooSmall;
    uint8_t *end = context.writer.position;
    *end++ = 0xFF;
    *end++ = 0xD9;
    *outLength = static_cast<int>(end - output);
    return 0;
}
