// Huffman coding of quantised blocks, checked by libjpeg-turbo reading the coefficients back,
// with exact bits for the small cases; the quantiser's rounding; the SSE2 transform against the
// plain one.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>

#include "JpegOracle.h"
#include "codecs/jpeg/JpegEncoderContext.h"
#include "codecs/jpeg/JpegForwardDct.h"
#include "codecs/jpeg/JpegWriter.h"

namespace {

using Block = std::array<int16_t, 64>;  // zig-zag order

// One MCU: the blocks of Y, Cb and Cr.
struct Mcu {
    // Each block starts zeroed, so a case that leaves out a component codes it as DC 0 followed by
    // an end of block.
    Block y{}, cb{}, cr{};
};

// Natural-order copy of a zig-zag block, as the coder takes it and libjpeg-turbo hands it back.
std::vector<int16_t> Natural(const Block &zigzag) {
    // The table gives the zig-zag position of a natural index: natural index 8 (row 1, column 0)
    // takes zig-zag entry 2.
    std::vector<int16_t> natural(64);
    for (int i = 0; i < 64; ++i)
        natural[i] = zigzag[kJpegZigzag[i]];
    return natural;
}

// A file of MCUs side by side (8 * count wide, 8 high) coded from the given coefficients.
std::vector<uint8_t> FileFromMcus(const std::vector<Mcu> &mcus) {
    // Runs the writer's own steps by hand, so coefficients reach the coder without a transform or
    // quantiser. Quality 50 affects the written quantisation tables, not the coefficient values.
    JpegEncoderContext context{};
    JpegPrepareContext(context, 50);
    std::vector<uint8_t> file(JpegMaxEncodedSize(8 * static_cast<int>(mcus.size()), 8));
    const size_t start =
        JpegWriteHeaders(context, file.data(), 8 * static_cast<int>(mcus.size()), 8);
    // The last two bytes are kept out of the bit writer's range for the EOI marker, so overflow is
    // reported if the entropy data would leave no room for it.
    JpegStartBits(context.writer, file.data() + start, file.data() + file.size() - 2);
    // JPEG codes a DC as the difference from the previous block of the same component, so each
    // component has its own predictor, 0 at the start of the scan.
    int16_t previous[3] = {0, 0, 0};
    for (const Mcu &mcu : mcus) {
        JpegEncodeBlock(context, Natural(mcu.y).data(), context.dcLuma, context.acLuma,
                        previous[0]);
        JpegEncodeBlock(context, Natural(mcu.cb).data(), context.dcChroma, context.acChroma,
                        previous[1]);
        JpegEncodeBlock(context, Natural(mcu.cr).data(), context.dcChroma, context.acChroma,
                        previous[2]);
    }
    // The last partial byte has to be flushed before the position is read, or the file would be
    // cut short.
    JpegFlushBits(context.writer);
    EXPECT_FALSE(context.writer.overflow);
    file.resize(static_cast<size_t>(context.writer.position - file.data()));
    file.push_back(0xFF);
    file.push_back(0xD9);
    return file;
}

std::vector<uint8_t> EntropyData(const std::vector<uint8_t> &file) {
    return std::vector<uint8_t>(file.begin() + kJpegHeaderBytes, file.end() - kJpegTrailerBytes);
}

Block With(std::initializer_list<std::pair<int, int16_t>> values) {
    // Positions are zig-zag indices from 0 (the DC) to 63 and are not range-checked. If a position
    // is repeated, the last value stays.
    Block block{};
    for (const auto &[position, value] : values)
        block[position] = value;
    return block;
}

Block Full(int16_t value) {
    Block block;
    block.fill(value);
    return block;
}

struct BlockCase {
    const char *name;
    std::vector<Mcu> mcus;
    // Left empty, the exact comparison is skipped and the case rests on the read-back alone.
    std::vector<uint8_t> entropy;  // the exact entropy-coded bytes, where worked out by hand
};

TEST(JpegBlockCoding, CoefficientsReadBackUnchanged) {
    // The zero runs sit around the limit of 15 that one code can carry. Position 16 follows 15
    // zeros and needs no ZRL, position 17 follows 16 and needs one, and position 63 follows 62,
    // which is three ZRLs and a run of 14, with no EOB after it. In the prediction case the Y
    // values 100, 90, -300 are coded as 100, -10, -390.
    const BlockCase cases[] = {
        // DC category 0 (00) and EOB (1010) for Y, 00 and 00 for Cb and Cr, two 1-bits of padding.
        {"all zeros", {Mcu{}}, {0x28, 0x03}},
        // 00 | value 1 at position 1: 00 1 | EOB 1010 | chroma 0000 0000 | padding.
        {"trailing zeros give no ZRL", {Mcu{With({{1, 1}}), {}, {}}}, {0x0D, 0x00, 0x7F}},
        // 00 | ZRL 11111111001 | 00 1 | EOB 1010 | chroma | padding.
        {"sixteen zeros then a value", {Mcu{With({{17, 1}}), {}, {}}}, {0x3F, 0xC9, 0xA0, 0x0F}},
        {"fifteen zeros then a value", {Mcu{With({{16, -2}}), With({{16, 3}}), {}}}, {}},
        {"only position 63", {Mcu{With({{63, 5}}), With({{63, -1}}), With({{63, 1023}})}}, {}},
        {"negative values",
         {Mcu{With({{0, -1024}, {1, -1}, {2, -3}, {5, -1023}, {40, -512}}),
              With({{0, -7}, {3, -2}}), With({{0, 1023}, {9, -100}})}},
         {}},
        // Long codes full of 1-bits produce 0xFF bytes, each stuffed.
        {"stuffing",
         {Mcu{Full(1023), Full(-1023), Full(511)}, Mcu{Full(-1023), Full(1023), Full(-1023)}},
         {}},
        {"DC prediction per component",
         {Mcu{With({{0, 100}}), With({{0, -50}}), With({{0, 7}})},
          Mcu{With({{0, 90}}), With({{0, -50}}), With({{0, 9}})},
          Mcu{With({{0, -300}, {1, 2}}), With({{0, 60}}), With({{0, 0}})}},
         {}},
    };
    for (const BlockCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> file = FileFromMcus(c.mcus);
        const std::vector<uint8_t> entropy = EntropyData(file);
        if (!c.entropy.empty()) {
            EXPECT_EQ(entropy, c.entropy);
        }
        EXPECT_TRUE(EntropyDataIsStuffed(file));
        EXPECT_LE(file.size(), JpegMaxEncodedSize(8 * static_cast<int>(c.mcus.size()), 8));
        const JpegCoefficients read = ReadCoefficientsWithLibjpeg(file);
        ASSERT_TRUE(read.ok);
        EXPECT_EQ(read.warnings, 0);
        for (size_t m = 0; m < c.mcus.size(); ++m) {
            const Block *blocks[3] = {&c.mcus[m].y, &c.mcus[m].cb, &c.mcus[m].cr};
            for (int k = 0; k < 3; ++k) {
                // With 1x1 sampling each MCU adds one block per component. The size must hold
                // before the iterator ranges below are formed.
                ASSERT_EQ(read.component[k].size(), 64 * c.mcus.size());
                EXPECT_EQ(std::vector<int16_t>(read.component[k].begin() + 64 * m,
                                               read.component[k].begin() + 64 * (m + 1)),
                          Natural(*blocks[k]))
                    << "MCU " << m << " component " << k;
            }
        }
    }
}

TEST(JpegBlockCoding, LargestCoefficientsStuffAndStayWithinTheWorstCase) {
    // No coefficient is zero, so there are no runs and no EOB to shorten the data. The DC repeats
    // from MCU to MCU, so its difference is nonzero just in the first one.
    const std::vector<Mcu> mcus(16, Mcu{Full(1023), Full(-1023), Full(1023)});
    const std::vector<uint8_t> file = FileFromMcus(mcus);
    const std::vector<uint8_t> entropy = EntropyData(file);
    EXPECT_GT(std::count(entropy.begin(), entropy.end(), 0xFF), 16);
    EXPECT_TRUE(EntropyDataIsStuffed(file));
    EXPECT_LE(file.size(), JpegMaxEncodedSize(8 * 16, 8));
    const JpegCoefficients read = ReadCoefficientsWithLibjpeg(file);
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(read.warnings, 0);
}

TEST(JpegBlockCoding, QuantiserRoundsHalvesUp) {
    // Halves go towards positive infinity: -1.5 gives -1 and 2.5 gives 3. Results are clamped to
    // -1024..1023.
    const struct {
        float scaled;
        int16_t expected;
    } cases[] = {{-1.2f, -1}, {-1.5f, -1}, {-1.6f, -2},     {0.5f, 1},       {2.5f, 3},
                 {-0.5f, 0},  {0.49f, 0},  {1023.4f, 1023}, {5000.0f, 1023}, {-5000.0f, -1024}};
    float coefficients[64] = {}, divisors[64];
    // The divisors are multiplied in, and 0.5 is a power of two, so the doubled inputs scale back
    // exactly and the halves remain true halves.
    std::fill(divisors, divisors + 64, 0.5f);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.scaled);
        for (int i : {0, 9, 63}) {
            coefficients[i] = c.scaled * 2;  // times the divisor 0.5 gives the scaled value
            int16_t quantized[64];
            JpegQuantizeBlock(coefficients, divisors, quantized);
            EXPECT_EQ(quantized[i], c.expected) << "index " << i;
            // Cleared so that the next index is tested with all other coefficients at zero.
            coefficients[i] = 0;
        }
    }
}

// The block-row transform (SSE2 on x86-64) equals the plain DCT and quantiser block by block.
TEST(JpegBlockCoding, BlockRowTransformMatchesThePlainOne) {
    constexpr int kBlocks = 6;
    // The fixed seed gives the same samples on each run, so a mismatch can be reproduced.
    std::mt19937 random(5);
    std::vector<uint8_t> samples(8 * 8 * kBlocks);
    for (size_t i = 0; i < samples.size(); ++i) {
        // The samples are one 48-wide picture: index 70 is column 22 of row 1, hence block 2.
        const int block = static_cast<int>(i % (8 * kBlocks)) / 8;
        const int row = static_cast<int>(i / (8 * kBlocks));
        switch (block) {
        case 0: samples[i] = 0; break;
        case 1: samples[i] = 255; break;
        // The row is added because 48 is even: with the index alone each row would have the same
        // pattern, giving vertical stripes.
        case 2: samples[i] = ((i + row) % 2) ? 255 : 0; break;  // checkerboard
        default: samples[i] = static_cast<uint8_t>(random()); break;
        }
    }
    const uint8_t *rows[8];
    for (int r = 0; r < 8; ++r)
        rows[r] = samples.data() + r * 8 * kBlocks;
    for (int quality : {1, 50, 100}) {
        SCOPED_TRACE(quality);
        JpegEncoderContext context{};
        JpegPrepareContext(context, quality);
        std::vector<int16_t> fast(64 * kBlocks);
        JpegTransformBlockRow(rows, kBlocks, context.lumaDivisors, fast.data());
        for (int b = 0; b < kBlocks; ++b) {
            float block[64];
            // The samples are shifted by 128 to be centred on zero, as the DCT expects; i / 8 is
            // the row and i % 8 the column within block b.
            for (int i = 0; i < 64; ++i)
                block[i] = static_cast<float>(rows[i / 8][8 * b + i % 8]) - 128.0f;
            JpegForwardDct(block);
            int16_t plain[64];
            JpegQuantizeBlock(block, context.lumaDivisors, plain);
            EXPECT_EQ(std::vector<int16_t>(fast.begin() + 64 * b, fast.begin() + 64 * (b + 1)),
                      std::vector<int16_t>(plain, plain + 64))
                << "block " << b;
        }
        // At quality 100 the quantiser steps are 1, so the DC is 8 times the shifted sample: 8 *
        // -128 = -1024 and 8 * 127 = 1016. Index 64 is the DC of the second block.
        if (quality == 100) {
            EXPECT_EQ(fast[0], -1024);  // all 0: the lowest DC
            EXPECT_EQ(fast[64], 1016);  // all 255: the highest
        }
    }
}

}  // namespace
