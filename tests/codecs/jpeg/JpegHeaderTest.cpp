// Headers of the files the JPEG writer makes: quantisation tables per quality, the Huffman
// tables, SOF0 and the fixed layout, against libjpeg-turbo's own segments.

#include <gtest/gtest.h>

#include <algorithm>

#include "JpegOracle.h"
#include "codecs/jpeg/JpegEncoderContext.h"
#include "codecs/jpeg/JpegWriter.h"

namespace {

// A sample of 128 becomes 0 after the level shift, so all coefficients are zero and the file
// depends on its headers, size and quality alone.
std::vector<uint8_t> GreyFile(int width, int height, int quality) {
    return EncodeWithWriter(YuvPicture::Flat(width, height, 128, 128, 128), quality);
}

struct QualityCase {
    int quality;
    uint8_t firstLuma, firstChroma;
    // With -1 the entries differ and the uniformity check is skipped.
    int uniform;  // the value of every entry of both tables, or -1
};

TEST(JpegHeaders, QuantisationTablesFollowQualityAsLibjpegScalesThem) {
    // libjpeg scales by 5000 / quality below 50 and by 200 - 2 * quality from there on, in
    // percent, then limits entries to 1..255. Quality 80 gives 40%: (16 * 40 + 50) / 100 = 6 and
    // (17 * 40 + 50) / 100 = 7. Qualities outside 1..100 must act like the nearest end.
    const QualityCase cases[] = {
        {-5, 255, 255, 255}, {0, 255, 255, 255}, {1, 255, 255, 255}, {49, 16, 17, -1},
        {50, 16, 17, -1},    {80, 6, 7, -1},     {100, 1, 1, 1},     {101, 1, 1, 1},
    };
    const std::vector<uint8_t> grey[3] = {std::vector<uint8_t>(64, 128),
                                          std::vector<uint8_t>(64, 128),
                                          std::vector<uint8_t>(64, 128)};
    for (const QualityCase &c : cases) {
        SCOPED_TRACE(c.quality);
        const std::vector<uint8_t> file = GreyFile(8, 8, c.quality);
        const auto ours = Segments(file, 0xDB);
        ASSERT_EQ(ours.size(), 2u);
        // Table entries of 0xFF are not stuffed: SOF0 stays at its offset.
        EXPECT_EQ(file[158], 0xFF);
        // Two table segments of 69 bytes each follow offset 20, which puts SOF0 at 158; one
        // stuffed byte in a table would move it.
        EXPECT_EQ(file[159], 0xC0);
        EXPECT_EQ(ours, Segments(EncodeFloat444WithLibjpeg(8, 8, grey, c.quality), 0xDB));
        // The first payload byte holds the precision (0 for 8 bits) and the table number, so the
        // 64 entries start at index 1.
        EXPECT_EQ(ours[0][0], 0x00);
        EXPECT_EQ(ours[1][0], 0x01);
        EXPECT_EQ(ours[0][1], c.firstLuma);
        EXPECT_EQ(ours[1][1], c.firstChroma);
        if (c.uniform >= 0) {
            for (const auto &segment : ours)
                EXPECT_TRUE(std::all_of(segment.begin() + 1, segment.end(),
                                        [&](uint8_t q) { return q == c.uniform; }));
        }
    }
    // Quality 50 writes Table K.1 unchanged, in zig-zag order.
    const auto tables = Segments(GreyFile(8, 8, 50), 0xDB);
    // The table is listed in natural order and the file in zig-zag order, so each natural index is
    // mapped to its position, plus 1 for the leading byte.
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(tables[0][1 + kJpegZigzag[i]], kJpegLumaQuantBase[i]);
}

TEST(JpegHeaders, HuffmanTablesAreTheStandardOnesLibjpegWrites) {
    const std::vector<uint8_t> grey[3] = {std::vector<uint8_t>(64, 128),
                                          std::vector<uint8_t>(64, 128),
                                          std::vector<uint8_t>(64, 128)};
    auto ours = Segments(GreyFile(8, 8, 50), 0xC4);
    auto theirs = Segments(EncodeFloat444WithLibjpeg(8, 8, grey, 50), 0xC4);
    ASSERT_EQ(ours.size(), 4u);
    // Ours come DC 0, DC 1, AC 0, AC 1; libjpeg-turbo orders them by component.
    EXPECT_EQ(ours[0][0], 0x00);
    // The high half of this byte is the class (0 for DC, 1 for AC) and the low half the table
    // number.
    EXPECT_EQ(ours[1][0], 0x01);
    EXPECT_EQ(ours[2][0], 0x10);
    EXPECT_EQ(ours[3][0], 0x11);
    // The leading bytes differ between the four tables, so sorting orders libjpeg-turbo's segments
    // as 00, 01, 10, 11. Ours are compared unsorted, which also checks their order.
    std::sort(theirs.begin(), theirs.end());
    EXPECT_EQ(ours, theirs);
}

TEST(JpegHeaders, Sof0StatesTheTrueSize) {
    struct Case {
        // The width in SOF0 can differ from the width passed in: 856 is written as 854 and 432 as
        // 426, while the other widths and all the heights are kept. The 5 x 3 case covers odd
        // sizes.
        int width, height, written;
    } cases[] = {{856, 480, 854}, {432, 240, 426}, {854, 480, 854}, {960, 540, 960}, {5, 3, 5}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.width);
        const std::vector<uint8_t> file = GreyFile(c.width, c.height, 80);
        // SOF0 takes bytes 158 to 176, its marker and a length of 17, so the file must reach past
        // them before they are copied.
        ASSERT_GT(file.size(), 177u);
        const std::vector<uint8_t> expected = {0xFF,
                                               0xC0,
                                               0x00,
                                               0x11,
                                               0x08,
                                               static_cast<uint8_t>(c.height >> 8),
                                               static_cast<uint8_t>(c.height),
                                               static_cast<uint8_t>(c.written >> 8),
                                               static_cast<uint8_t>(c.written),
                                               0x03,
                                               0x01,
                                               0x11,
                                               0x00,
                                               0x02,
                                               0x11,
                                               0x01,
                                               0x03,
                                               0x11,
                                               0x01};
        EXPECT_EQ(std::vector<uint8_t>(file.begin() + 158, file.begin() + 177), expected);
        const DecodedJpeg decoded = DecodeWithLibjpeg(file);
        ASSERT_TRUE(decoded.ok) << decoded.message;
        EXPECT_EQ(decoded.warnings, 0) << decoded.message;
        // The decoder must see the written width, not the one given to the writer.
        EXPECT_EQ(decoded.width, c.written);
        EXPECT_EQ(decoded.height, c.height);
    }
}

TEST(JpegHeaders, GreyBlockGivesTheSmallestFile) {
    const std::vector<uint8_t> file = GreyFile(8, 8, 80);
    // The headers take 623 bytes, the entropy data 2 and EOI 2.
    ASSERT_EQ(file.size(), 627u);
    const std::vector<uint8_t> start = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',
                                        0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
    EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 20), start);
    // Segments at their fixed offsets.
    const struct {
        size_t offset;
        uint8_t marker, lengthHigh, lengthLow;
    } segments[] = {{20, 0xDB, 0x00, 0x43},  {89, 0xDB, 0x00, 0x43},  {158, 0xC0, 0x00, 0x11},
                    {177, 0xC4, 0x00, 0x1F}, {210, 0xC4, 0x00, 0x1F}, {243, 0xC4, 0x00, 0xB5},
                    {426, 0xC4, 0x00, 0xB5}, {609, 0xDA, 0x00, 0x0C}};
    // Each offset is the one before plus 2 for the marker and the stated length: 20 + 2 + 0x43 =
    // 89, and 609 + 2 + 0x0C = 623, where the entropy data starts.
    for (const auto &s : segments) {
        SCOPED_TRACE(s.offset);
        EXPECT_EQ(file[s.offset], 0xFF);
        EXPECT_EQ(file[s.offset + 1], s.marker);
        EXPECT_EQ(file[s.offset + 2], s.lengthHigh);
        EXPECT_EQ(file[s.offset + 3], s.lengthLow);
    }
    // Y uses DC and AC table 0, Cb and Cr use table 1, and the scan covers coefficients 0 to 63 in
    // one pass.
    const std::vector<uint8_t> sos = {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00,
                                      0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00};
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 609, file.begin() + 623), sos);
    // The three zero blocks take 14 bits, 00 1010 for Y and 0000 for each chroma block; two 1-bits
    // fill the second byte.
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 623, file.end()),
              (std::vector<uint8_t>{0x28, 0x03, 0xFF, 0xD9}));
}

}  // namespace
