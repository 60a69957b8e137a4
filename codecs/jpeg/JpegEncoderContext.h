#pragma once

// State of one call of the JPEG writer and the operations that prepare its tables, write its
// headers and Huffman-code its blocks. Used only by the writer (and its tests).

#include <cstddef>
#include <cstdint>

#include "codecs/jpeg/JpegTables.h"

// Bytes from SOI to the end of SOS: everything before the entropy-coded data.
inline constexpr size_t kJpegHeaderBytes = 623;
// Bytes of EOI.
inline constexpr size_t kJpegTrailerBytes = 2;

// One Huffman code: its bits (right-aligned) and its length; length 0 means the symbol has no code.
struct JpegHuffmanCode {
    uint16_t code;
    uint8_t length;
};

// Appends bits to the output, most significant first, with a 0x00 after every 0xFF byte. Bits
// gather in a 64-bit accumulator and leave it 32 at a time. Nothing is ever written at or past
// `end`: a byte that does not fit sets `overflow` and writing stops.
struct JpegBitWriter {
    uint64_t bits;  // pending bits in the low `count` bits, the oldest highest
    int count;      // 0..31 between calls
    uint8_t *position;
    uint8_t *end;
    bool overflow;
};

struct JpegEncoderContext {
    float lumaDivisors[64];    // natural order
    float chromaDivisors[64];  // natural order
    uint8_t lumaQuant[64];     // zig-zag order, as in the first DQT segment
    uint8_t chromaQuant[64];   // zig-zag order, as in the second DQT segment
    uint8_t categories[4095];  // size category of the values -2047..2047, indexed by value + 2047
    JpegHuffmanCode dcLuma[12];
    JpegHuffmanCode dcChroma[12];
    JpegHuffmanCode acLuma[256];  // indexed by run * 16 + size
    JpegHuffmanCode acChroma[256];
    JpegBitWriter writer;
};

// The scale of the Annex K tables for a quality: 5000 for quality <= 0, 5000 / quality below 50,
// 200 - 2 * quality from 50 to 100, 0 above 100.
int JpegQualityToScale(int quality);
// (base[i] * scale + 50) / 100 clamped to 1..255, stored at zig-zag position kJpegZigzag[i].
void JpegScaleQuantTable(const uint8_t base[64], int scale, uint8_t zigzagTable[64]);
// divisor[i] = 1 / (q * s[row] * s[column] * 8) for both tables: quantising becomes a
// multiplication that also removes the scaling of the AAN DCT.
void JpegPrepareDivisors(JpegEncoderContext &context);
void JpegInitCategories(JpegEncoderContext &context);
// 0 for 0, else the number of bits of |value|.
int JpegMagnitudeCategory(int value);
// The code of every symbol of one table (T.81 Annex C); `codes` is indexed by symbol value.
void JpegBuildHuffmanCodes(const JpegHuffmanTable &table, JpegHuffmanCode *codes);
// Fills a zeroed context for a quality: both scaled tables, the divisors, the size categories and
// the four code tables.
void JpegPrepareContext(JpegEncoderContext &context, int quality);

// Header writers: each writes at output + position and gives the position after what it wrote.
// The caller makes sure kJpegHeaderBytes fit.
size_t JpegWriteSOF0(uint8_t *output, size_t position, int height, int width);
size_t JpegWriteDHT(uint8_t *output, size_t position);
// SOI, APP0, both DQT segments, SOF0, the four DHT segments and SOS: kJpegHeaderBytes bytes.
size_t JpegWriteHeaders(const JpegEncoderContext &context, uint8_t *output, int width, int height);
// The width that SOF0 states for a picture of the given width: the decoder pads pictures 854 wide
// to 856 and 426 wide to 432, so those two padded widths are written as the true ones.
int JpegWrittenWidth(int width);

void JpegStartBits(JpegBitWriter &writer, uint8_t *position, uint8_t *end);
// Writes 4 bytes with stuffing (unchecked when 8 bytes of room are left).
void JpegEmitWord(JpegBitWriter &writer, uint32_t word);
// Completes the last byte with 1-bits and writes what is pending.
void JpegFlushBits(JpegBitWriter &writer);

// Appends the low `length` bits of `code` (length <= 32, no bits set above it).
inline void JpegWriteBits(JpegBitWriter &writer, uint32_t code, int length) {
    writer.bits = (writer.bits << length) | code;
    writer.count += length;
    if (writer.count >= 32) {
        writer.count -= 32;
        JpegEmitWord(writer, static_cast<uint32_t>(writer.bits >> writer.count));
    }
}

// Codes one quantised block (64 coefficients in natural order): the DC difference against
// previousDc (which becomes this block's DC), then the AC coefficients in zig-zag order.
void JpegEncodeBlock(JpegEncoderContext &context, const int16_t quantized[64],
                     const JpegHuffmanCode *dc, const JpegHuffmanCode *ac, int16_t &previousDc);
// Codes the AC coefficients of one block: zero runs, ZRL for each 16 zeros before a value, EOB
// unless zig-zag position 63 is not zero.
void JpegHuffmanEncodeBlock(JpegEncoderContext &context, const int16_t quantized[64],
                            const JpegHuffmanCode *ac);
