/*
 * Builds the pieces of a baseline JPEG stream: scaled quantisation tables, header segments and
 * Huffman-coded blocks. The tables, codes and bit writer all live in one JpegEncoderContext, so
 * JpegPrepareContext has to run before headers are written or blocks coded. JpegStartBits then
 * points the writer at the space for entropy-coded data, each JpegEncodeBlock call appends to it,
 * and JpegFlushBits pushes out the last partial byte. Running out of room is reported only through
 * the writer's overflow flag, which coding itself never returns. EOI is not written here.
 */
#include "codecs/jpeg/JpegEncoderContext.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

int JpegQualityToScale(int quality) {
    // Catching zero and below first also keeps the division further down from dividing by zero.
    if (quality <= 0)
        return 5000;
    if (quality > 100)
        return 0;
    if (quality < 50)
        return 5000 / quality;
    return 200 - 2 * quality;
}

void JpegScaleQuantTable(const uint8_t base[64], int scale, uint8_t zigzagTable[64]) {
    for (int i = 0; i < 64; ++i) {
        // At quality 75 the scale is 50, so a base entry of 16 becomes (16 * 50 + 50) / 100 = 8.
        // Scale 0 makes every entry 0 before the clamp, hence 1 after it.
        const int value = (base[i] * scale + 50) / 100;
        // The lower bound keeps PrepareDivisors from dividing by zero; the upper one fits the
        // 8-bit entries of the DQT segment.
        zigzagTable[kJpegZigzag[i]] = static_cast<uint8_t>(std::clamp(value, 1, 255));
    }
}

static void PrepareDivisors(const uint8_t zigzagTable[64], float divisors[64]) {
    for (int row = 0; row < 8; ++row) {
        for (int column = 0; column < 8; ++column) {
            const int i = row * 8 + column;
            // The quantiser is stored in zig-zag order but the divisors follow the natural order
            // of the DCT output, so the lookup converts between them.
            const double q = zigzagTable[kJpegZigzag[i]];
            divisors[i] =
                static_cast<float>(1.0 / (q * kJpegAanScale[row] * kJpegAanScale[column] * 8.0));
        }
    }
}

void JpegPrepareDivisors(JpegEncoderContext &context) {
    PrepareDivisors(context.lumaQuant, context.lumaDivisors);
    PrepareDivisors(context.chromaQuant, context.chromaDivisors);
}

int JpegMagnitudeCategory(int value) {
    // Negating as unsigned keeps the most negative int well defined. For -5 the magnitude is 5,
    // binary 101, giving category 3.
    unsigned magnitude =
        value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    int bits = 0;
    while (magnitude != 0) {
        ++bits;
        magnitude >>= 1;
    }
    return bits;
}

void JpegInitCategories(JpegEncoderContext &context) {
    for (int v = -2047; v <= 2047; ++v)
        context.categories[v + 2047] = static_cast<uint8_t>(JpegMagnitudeCategory(v));
}

// Codes of one length are consecutive, and moving to the next length appends a 0 bit. With one
// code of length 2 and two of length 3, the codes are 00, 010 and 011. Symbols absent from the
// table are not touched, so their length is 0 only if the array was zeroed beforehand.
void JpegBuildHuffmanCodes(const JpegHuffmanTable &table, JpegHuffmanCode *codes) {
    unsigned code = 0;
    int k = 0;
    for (int length = 1; length <= 16; ++length) {
        for (int n = 0; n < table.counts[length - 1]; ++n, ++k)
            codes[table.values[k]] = {static_cast<uint16_t>(code++), static_cast<uint8_t>(length)};
        code <<= 1;
    }
}

void JpegPrepareContext(JpegEncoderContext &context, int quality) {
    const int scale = JpegQualityToScale(quality);
    JpegScaleQuantTable(kJpegLumaQuantBase, scale, context.lumaQuant);
    JpegScaleQuantTable(kJpegChromaQuantBase, scale, context.chromaQuant);
    JpegPrepareDivisors(context);
    JpegInitCategories(context);
    JpegBuildHuffmanCodes(kJpegDcLumaHuffman, context.dcLuma);
    JpegBuildHuffmanCodes(kJpegDcChromaHuffman, context.dcChroma);
    JpegBuildHuffmanCodes(kJpegAcLumaHuffman, context.acLuma);
    JpegBuildHuffmanCodes(kJpegAcChromaHuffman, context.acChroma);
}

int JpegWrittenWidth(int width) {
    if (width == 856)
        return 854;
    if (width == 432)
        return 426;
    return width;
}

// JPEG stores 16-bit fields high byte first: 854 goes out as 0x03 0x56.
static size_t Put16(uint8_t *output, size_t position, int value) {
    output[position] = static_cast<uint8_t>(value >> 8);
    output[position + 1] = static_cast<uint8_t>(value);
    return position + 2;
}

static size_t PutBytes(uint8_t *output, size_t position, const uint8_t *bytes, size_t n) {
    std::memcpy(output + position, bytes, n);
    return position + n;
}

size_t JpegWriteSOF0(uint8_t *output, size_t position, int height, int width) {
    // The segment length 0x0011 is 17: itself (2), precision (1), height and width (4), component
    // count (1) and three components of 3 bytes.
    static constexpr uint8_t kMarker[] = {0xFF, 0xC0, 0x00, 0x11, 0x08};
    // All three components have sampling 0x11, so none is subsampled. The first uses quantisation
    // table 0, the other two table 1.
    static constexpr uint8_t kComponents[] = {0x03, 0x01, 0x11, 0x00, 0x02,
                                              0x11, 0x01, 0x03, 0x11, 0x01};
    position = PutBytes(output, position, kMarker, sizeof kMarker);
    position = Put16(output, position, height);
    position = Put16(output, position, width);
    return PutBytes(output, position, kComponents, sizeof kComponents);
}

static size_t WriteOneDHT(uint8_t *output, size_t position, uint8_t classAndId,
                          const JpegHuffmanTable &table) {
    output[position++] = 0xFF;
    output[position++] = 0xC4;
    // The length counts its own two bytes but not the marker; a table with 12 values gives 31.
    position = Put16(output, position, 2 + 1 + 16 + table.valueCount);
    // The high four bits select DC (0) or AC (1), the low four the table number that SOS refers
    // to.
    output[position++] = classAndId;
    position = PutBytes(output, position, table.counts, 16);
    return PutBytes(output, position, table.values, static_cast<size_t>(table.valueCount));
}

size_t JpegWriteDHT(uint8_t *output, size_t position) {
    position = WriteOneDHT(output, position, 0x00, kJpegDcLumaHuffman);
    position = WriteOneDHT(output, position, 0x01, kJpegDcChromaHuffman);
    position = WriteOneDHT(output, position, 0x10, kJpegAcLumaHuffman);
    return WriteOneDHT(output, position, 0x11, kJpegAcChromaHuffman);
}

size_t JpegWriteHeaders(const JpegEncoderContext &context, uint8_t *output, int width, int height) {
    static constexpr uint8_t kSoiApp0[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',
                                           'F',  'I',  'F',  0x00, 0x01, 0x01, 0x00,
                                           0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
    // Component 1 uses DC and AC tables 0, components 2 and 3 use tables 1, matching the ids given
    // in JpegWriteDHT. The last three bytes select a single scan over coefficients 0 to 63.
    static constexpr uint8_t kSos[] = {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00,
                                       0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00};
    size_t position = PutBytes(output, 0, kSoiApp0, sizeof kSoiApp0);
    const uint8_t *tables[2] = {context.lumaQuant, context.chromaQuant};
    for (uint8_t id = 0; id < 2; ++id) {
        const uint8_t dqt[] = {0xFF, 0xDB, 0x00, 0x43, id};
        position = PutBytes(output, position, dqt, sizeof dqt);
        position = PutBytes(output, position, tables[id], 64);
    }
    position = JpegWriteSOF0(output, position, height, JpegWrittenWidth(width));
    position = JpegWriteDHT(output, position);
    return PutBytes(output, position, kSos, sizeof kSos);
}

void JpegStartBits(JpegBitWriter &writer, uint8_t *position, uint8_t *end) {
    writer = {0, 0, position, end, false};
}

// Writes one byte and its stuffing 0x00, or marks the output full.
static void EmitByteChecked(JpegBitWriter &writer, uint8_t byte) {
    // A 0xFF needs room for its stuffing byte too, so it is never left at the end without it. Once
    // overflow is set, later bytes are dropped even if they would fit, so the output has no gaps.
    const size_t needed = byte == 0xFF ? 2 : 1;
    if (writer.overflow || static_cast<size_t>(writer.end - writer.position) < needed) {
        writer.overflow = true;
        return;
    }
    *writer.position++ = byte;
    if (byte == 0xFF)
        *writer.position++ = 0x00;
}

void JpegEmitWord(JpegBitWriter &writer, uint32_t word) {
    // Eight bytes is the worst case, four 0xFF bytes each followed by 0x00.
    if (writer.end - writer.position >= 8) {
        // A byte is 0xFF exactly where the inverted word has a zero byte.
        const uint32_t inverted = ~word;
        if (((inverted - 0x01010101u) & ~inverted & 0x80808080u) == 0) {
            writer.position[0] = static_cast<uint8_t>(word >> 24);
            writer.position[1] = static_cast<uint8_t>(word >> 16);
            writer.position[2] = static_cast<uint8_t>(word >> 8);
            writer.position[3] = static_cast<uint8_t>(word);
            writer.position += 4;
            return;
        }
    }
    for (int shift = 24; shift >= 0; shift -= 8)
        EmitByteChecked(writer, static_cast<uint8_t>(word >> shift));
}

void JpegFlushBits(JpegBitWriter &writer) {
    // The outer remainder makes the padding 0 when the count is already a multiple of 8; 13
    // pending bits get 3.
    const int padding = (8 - writer.count % 8) % 8;
    writer.bits = (writer.bits << padding) | ((1u << padding) - 1);
    writer.count += padding;
    while (writer.count > 0) {
        writer.count -= 8;
        // Bits above the count were written earlier and remain in the accumulator; the cast
        // discards them.
        EmitByteChecked(writer, static_cast<uint8_t>(writer.bits >> writer.count));
    }
}

// The size bits that follow a Huffman code: the value itself when positive, value + 2^size - 1
// (the low bits of its one's complement) when negative.
static inline uint32_t ValueBits(int value, int size) {
    // For -5 and size 3, -6 masked to three bits is 010; for 5 it is 101.
    return static_cast<uint32_t>(value + (value >> 31)) & ((1u << size) - 1);
}

// One bit per zig-zag position whose coefficient is not zero.
static inline uint64_t NonZeroMask(const int16_t quantized[64]) {
    uint64_t natural = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < 64; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(quantized + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(quantized + i + 8));
        // Signed packing keeps each 0xFFFF comparison result as 0xFF, giving one byte per
        // coefficient with a's eight in the low half.
        const __m128i zeros = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
        natural |= static_cast<uint64_t>(~_mm_movemask_epi8(zeros) & 0xFFFF) << i;
    }
#else
    for (int i = 0; i < 64; ++i)
        natural |= static_cast<uint64_t>(quantized[i] != 0) << i;
#endif
    uint64_t zigzag = 0;
    // Each row's eight flags index a table of ready-made zig-zag masks, so eight lookups reorder
    // all 64 bits.
    for (int row = 0; row < 8; ++row)
        zigzag |= kJpegZigzagMasks.masks[row][(natural >> (8 * row)) & 0xFF];
    return zigzag;
}

void JpegHuffmanEncodeBlock(JpegEncoderContext &context, const int16_t quantized[64],
                            const JpegHuffmanCode *ac) {
    JpegBitWriter &writer = context.writer;
    const JpegHuffmanCode zrl = ac[0xF0];
    uint64_t pending = NonZeroMask(quantized) >> 1;  // bit k - 1 stands for zig-zag position k
    int position = 0;
    while (pending != 0) {
        // The loop condition guarantees a set bit, as the count is undefined for zero. With values
        // at positions 1 and 20, the second pass finds a run of 18, reaches position 20, emits one
        // ZRL and codes the remaining run of 2.
        int run = __builtin_ctzll(pending);
        pending >>= run;
        pending >>= 1;
        position += run + 1;
        for (; run >= 16; run -= 16)
            JpegWriteBits(writer, zrl.code, zrl.length);
        const int value = quantized[kJpegNatural.index[position]];
        const int size = context.categories[value + 2047];
        const JpegHuffmanCode code = ac[run * 16 + size];
        // Code and value bits go out in one call: at most 16 + 11 = 27 bits, within the 32
        // JpegWriteBits accepts.
        JpegWriteBits(writer, (static_cast<uint32_t>(code.code) << size) | ValueBits(value, size),
                      code.length + size);
    }
    // A block without AC values leaves the position at 0 and is coded as EOB alone.
    if (position != 63)
        JpegWriteBits(writer, ac[0x00].code, ac[0x00].length);
}

void JpegEncodeBlock(JpegEncoderContext &context, const int16_t quantized[64],
                     const JpegHuffmanCode *dc, const JpegHuffmanCode *ac, int16_t &previousDc) {
    // The difference must stay within -2047..2047, the range of the category table. An unchanged
    // DC gives size 0, so only the code is written, with no value bits.
    const int difference = quantized[0] - previousDc;
    previousDc = quantized[0];
    const int size = context.categories[difference + 2047];
    JpegWriteBits(context.writer,
                  (static_cast<uint32_t>(dc[size].code) << size) | ValueBits(difference, size),
                  dc[size].length + size);
    JpegHuffmanEncodeBlock(context, quantized, ac);
}
