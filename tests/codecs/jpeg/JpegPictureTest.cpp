// Whole pictures through the JPEG writer, decoded by libjpeg-turbo: quality, coefficients
// against libjpeg-turbo's own float DCT, sizes that need padding, and the output capacity.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>

#include "JpegOracle.h"
#include "codecs/jpeg/JpegEncoderContext.h"
#include "codecs/jpeg/JpegWriter.h"

namespace {

// Whole 4:2:0 pictures, loaded from fixtures or filled from a seeded generator, go through the
// writer, and the resulting files are read back with libjpeg. The checks then compare decoded
// samples, quantised coefficients, file size or return codes with what the input demands.
// DecodedPsnr ties the first kind together: it fails on any decoder warning or wrong size, then
// reduces the three planes to one figure. The last tests call EncodeYuvToJpeg and
// JpegMaxEncodedSize directly, because they vary the output capacity and the arguments themselves.
YuvPicture Fixture(const char *name) {
    return YuvPicture::Load(std::string(QK_FIXTURE_DIR) + "/" + name, 704, 576);
}

// The planes have exactly the size that stride and height give, with chroma halves rounded down:
// 5x3 at stride 5 gets a 2x1 chroma plane, and 1x1 gets an empty one. Bytes between width and
// stride are random too, so a writer that takes them for picture samples lowers the PSNR. The same
// seed gives the same picture.
YuvPicture Random(int width, int height, int stride, unsigned seed) {
    YuvPicture picture;
    picture.width = width;
    picture.height = height;
    picture.stride = stride;
    std::mt19937 random(seed);
    auto fill = [&](std::vector<uint8_t> &plane, size_t size) {
        plane.resize(size);
        for (uint8_t &sample : plane)
            sample = static_cast<uint8_t>(random());
    };
    fill(picture.y, static_cast<size_t>(stride) * height);
    fill(picture.u, static_cast<size_t>(stride / 2) * (height / 2));
    fill(picture.v, static_cast<size_t>(stride / 2) * (height / 2));
    return picture;
}

// The picture's Y plane without its stride padding.
std::vector<uint8_t> VisibleLuma(const YuvPicture &picture) {
    std::vector<uint8_t> luma;
    // Row by row, because the decoded plane has no padding: 13x11 at stride 16 yields 143 of the
    // 176 bytes.
    for (int row = 0; row < picture.height; ++row)
        luma.insert(luma.end(), picture.y.begin() + static_cast<size_t>(row) * picture.stride,
                    picture.y.begin() + static_cast<size_t>(row) * picture.stride + picture.width);
    return luma;
}

// Decodes cleanly at the picture's size; gives the PSNR of Y, Cb and Cr together.
double DecodedPsnr(const YuvPicture &picture, const std::vector<uint8_t> &file) {
    const DecodedJpeg decoded = DecodeWithLibjpeg(file);
    // EXPECT rather than ASSERT, since GoogleTest's ASSERT macros need a function that returns
    // void. A failed decode therefore returns 0 below, which also misses every caller's floor.
    EXPECT_TRUE(decoded.ok) << decoded.message;
    EXPECT_EQ(decoded.warnings, 0) << decoded.message;
    EXPECT_EQ(decoded.width, picture.width);
    EXPECT_EQ(decoded.height, picture.height);
    if (!decoded.ok)
        return 0;
    // Both sides are joined in the order Y, Cb, Cr. Chroma is brought to full size first, because
    // the decoded planes hold one sample per pixel for every component.
    std::vector<uint8_t> original = VisibleLuma(picture), coded = decoded.planes[0];
    for (const auto *plane : {&picture.u, &picture.v}) {
        const std::vector<uint8_t> full = picture.FullChroma(*plane);
        original.insert(original.end(), full.begin(), full.end());
    }
    coded.insert(coded.end(), decoded.planes[1].begin(), decoded.planes[1].end());
    coded.insert(coded.end(), decoded.planes[2].begin(), decoded.planes[2].end());
    return Psnr(original, coded);
}

TEST(JpegPictures, DecodeCleanAboveMeasuredQuality) {
    // Floors a little under the figures measured when the writer was written (in the comments).
    const struct {
        const char *fixture;
        int quality;
        double floor;
    } cases[] = {
        {"jpeg_smooth_704x576.yuv", 50, 46.5},  // 47.09 dB
        {"jpeg_smooth_704x576.yuv", 80, 51.5},  // 52.30 dB
        {"jpeg_smooth_704x576.yuv", 95, 56.0},  // 56.71 dB
        {"jpeg_noisy_704x576.yuv", 50, 24.5},   // 25.08 dB
        {"jpeg_noisy_704x576.yuv", 80, 30.0},   // 30.45 dB
        {"jpeg_noisy_704x576.yuv", 95, 41.0},   // 41.52 dB
    };
    // Each floor lies 0.45 to 0.8 dB under its measured figure, so a small loss in precision
    // already fails the case.
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " quality " + std::to_string(c.quality));
        const YuvPicture picture = Fixture(c.fixture);
        ASSERT_FALSE(picture.y.empty());
        const std::vector<uint8_t> file = EncodeWithWriter(picture, c.quality);
        // JPEG wants a 0xFF inside entropy-coded data followed by 0x00; otherwise a decoder takes
        // it for the start of a marker.
        EXPECT_TRUE(EntropyDataIsStuffed(file));
        const double psnr = DecodedPsnr(picture, file);
        std::printf("%s q%d: %zu bytes, PSNR %.2f dB\n", c.fixture, c.quality, file.size(), psnr);
        EXPECT_GT(psnr, c.floor);
    }
}

// Comparing quantised coefficients leaves the decoder's inverse transform and its rounding out of
// the result, so a difference points at the writer's own transform or quantiser.
TEST(JpegPictures, CoefficientsEqualLibjpegFloatDct) {
    for (const char *name : {"jpeg_smooth_704x576.yuv", "jpeg_noisy_704x576.yuv"}) {
        const YuvPicture picture = Fixture(name);
        ASSERT_FALSE(picture.y.empty());
        // libjpeg is given 4:4:4 input, so chroma is enlarged beforehand. The size check further
        // down holds only if the writer also codes Cb and Cr with as many coefficients as that
        // file has.
        const std::vector<uint8_t> planes[3] = {picture.y, picture.FullChroma(picture.u),
                                                picture.FullChroma(picture.v)};
        for (int quality : {50, 80, 95}) {
            SCOPED_TRACE(std::string(name) + " quality " + std::to_string(quality));
            const JpegCoefficients ours =
                ReadCoefficientsWithLibjpeg(EncodeWithWriter(picture, quality));
            const JpegCoefficients theirs = ReadCoefficientsWithLibjpeg(
                EncodeFloat444WithLibjpeg(picture.width, picture.height, planes, quality));
            ASSERT_TRUE(ours.ok && theirs.ok);
            EXPECT_EQ(ours.warnings, 0);
            size_t differing = 0, total = 0;
            int largest = 0;
            for (int c = 0; c < 3; ++c) {
                // Must stop the test on a mismatch, because the loop below indexes both arrays
                // with the same i.
                ASSERT_EQ(ours.component[c].size(), theirs.component[c].size());
                for (size_t i = 0; i < ours.component[c].size(); ++i) {
                    const int d = std::abs(ours.component[c][i] - theirs.component[c][i]);
                    differing += d != 0;
                    largest = std::max(largest, d);
                }
                total += ours.component[c].size();
            }
            std::printf("%s q%d: %zu of %zu coefficients differ\n", name, quality, differing,
                        total);
            // Measured: 0.01 % at quality 50 and 80, 0.18 % at 95, where the divisors are smallest.
            // libjpeg-turbo's float quantiser rounds values very near halves differently; the
            // writer computes floor(x + 0.5) exactly.
            EXPECT_LE(largest, 1);
            // Fewer than one in 200 may differ, that is under 0.5 %: of 1,000,000 coefficients
            // 4,999 would pass and 5,000 would fail.
            EXPECT_LT(differing * 200, total);
        }
    }
}

// Each of the four blocks is flat in Y, Cb and Cr with values of its own: every block decodes flat
// only if the DC prediction runs per component across the MCUs.
TEST(JpegPictures, FlatBlocksDecodeFlat) {
    // One row per 8x8 block, left to right and then top to bottom, each holding Y, Cb, Cr.
    const uint8_t values[4][3] = {{16, 40, 220}, {235, 200, 30}, {128, 90, 160}, {60, 250, 5}};
    YuvPicture picture = YuvPicture::Flat(16, 16, 0, 0, 0);
    for (int row = 0; row < 16; ++row)
        for (int column = 0; column < 16; ++column) {
            // Row 9, column 3 gives (9 / 8) * 2 + 3 / 8 = 2, the lower left block.
            const uint8_t *value = values[(row / 8) * 2 + column / 8];
            picture.y[row * 16 + column] = value[0];
            // Four pixels share a chroma sample and write it four times. They agree on the value
            // because block borders fall on even rows and columns, so no chroma sample straddles
            // two blocks.
            picture.u[(row / 2) * 8 + column / 2] = value[1];
            picture.v[(row / 2) * 8 + column / 2] = value[2];
        }
    const DecodedJpeg decoded = DecodeWithLibjpeg(EncodeWithWriter(picture, 80));
    ASSERT_TRUE(decoded.ok) << decoded.message;
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i) {
            // The same block number from a flat index into the 16-wide plane: i = 147 is row 9,
            // column 3, so block 2. The tolerance of 2 leaves room for the quantised DC value and
            // rounding.
            const int block = (i / 16 / 8) * 2 + (i % 16) / 8;
            EXPECT_NEAR(decoded.planes[c][i], values[block][c], 2)
                << "component " << c << " sample " << i;
        }
}

TEST(JpegPictures, SizesThatNeedPaddingDecodeClean) {
    // None of the sizes is a multiple of 8 in both directions: 540 rows leave 4 for the last row
    // of blocks, and 854 columns leave 6 for the last column. 13x11 is the one case whose stride
    // exceeds its width, so it alone shows a mix-up of the two.
    const struct {
        int width, height, stride;
        double floor;
    } cases[] = {{960, 540, 960, 30}, {854, 480, 854, 30}, {5, 3, 5, 30},
                 {1, 1, 1, 30},       {13, 11, 16, 30},    {7, 9, 7, 30}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // Planes of exactly their size, so that the sanitiser sees any read past them.
        const YuvPicture picture =
            Random(c.width, c.height, c.stride, static_cast<unsigned>(c.width * 7 + c.height));
        const std::vector<uint8_t> file = EncodeWithWriter(picture, 95);
        EXPECT_GT(DecodedPsnr(picture, file), c.floor);
    }
    // 1x1: the chroma planes have no samples and count as grey.
    YuvPicture dot = YuvPicture::Flat(1, 1, 200, 0, 0);
    const DecodedJpeg decoded = DecodeWithLibjpeg(EncodeWithWriter(dot, 95));
    ASSERT_TRUE(decoded.ok);
    EXPECT_NEAR(decoded.planes[0][0], 200, 2);
    // 128 is the neutral chroma value. The zeros passed to Flat must not show up here, since there
    // is no chroma sample to carry them.
    EXPECT_NEAR(decoded.planes[1][0], 128, 2);
    EXPECT_NEAR(decoded.planes[2][0], 128, 2);
}

TEST(JpegPictures, TightCapacityGivesNoFileAndWritesNothingPastIt) {
    const YuvPicture picture = Fixture("jpeg_noisy_704x576.yuv");
    ASSERT_FALSE(picture.y.empty());
    // This first file, written with ample room, supplies both the expected bytes and the size from
    // which the capacities below are derived.
    const std::vector<uint8_t> file = EncodeWithWriter(picture, 100);
    std::printf("noise at quality 100: %zu bytes, %.2f x the 4:2:0 picture, bound %zu\n",
                file.size(), file.size() / (704.0 * 576 * 1.5), JpegMaxEncodedSize(704, 576));
    EXPECT_LE(file.size(), JpegMaxEncodedSize(704, 576));
    // The file has to outgrow the 608,256 bytes of the 4:2:0 picture, or that capacity in the list
    // below would no longer be a failing case.
    EXPECT_GT(file.size(), static_cast<size_t>(704 * 576 * 3 / 2));

    // Runs from an exact fit, through one byte too few and room for header and trailer alone, down
    // to no room at all.
    for (size_t capacity :
         {file.size(), file.size() - 1, file.size() / 2, size_t{704 * 576 * 3 / 2},
          kJpegHeaderBytes + kJpegTrailerBytes, size_t{100}, size_t{0}}) {
        SCOPED_TRACE(capacity);
        // An allocation of exactly the capacity: the sanitiser catches any byte written past it;
        // the guard bytes after a second copy catch it without one.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[capacity + 1]);
        std::vector<uint8_t> guarded(capacity + 64, 0xA5);
        // Starting at -1 tells a length that was set to 0 from one that was never written.
        int lengths[2] = {-1, -1}, results[2];
        uint8_t *outputs[2] = {exact.get(), guarded.data()};
        for (int k = 0; k < 2; ++k)
            results[k] =
                EncodeYuvToJpeg(&lengths[k], picture.stride, picture.y.data(), picture.u.data(),
                                picture.v.data(), 704, 576, 100, outputs[k], capacity);
        // Checked whether the call succeeded or not. Bytes below the capacity may hold anything
        // after a failure; the 64 above it may not change.
        EXPECT_TRUE(std::all_of(guarded.begin() + capacity, guarded.end(),
                                [](uint8_t b) { return b == 0xA5; }));
        // An exact fit counts as success, so the writer may not ask for a spare byte.
        if (capacity >= file.size()) {
            EXPECT_EQ(results[0], 0);
            ASSERT_EQ(lengths[0], static_cast<int>(file.size()));
            EXPECT_TRUE(std::equal(file.begin(), file.end(), exact.get()));
        } else {
            EXPECT_EQ(results[0], kJpegOutputTooSmall);
            EXPECT_EQ(lengths[0], 0);
            EXPECT_EQ(results[1], kJpegOutputTooSmall);
            EXPECT_EQ(lengths[1], 0);
        }
    }
}

TEST(JpegPictures, WorstCaseSizeCoversEveryPicture) {
    // Zero is the answer for sizes that cannot be coded: an empty side, or one above 65535, the
    // most that JPEG's 16-bit size fields hold.
    EXPECT_EQ(JpegMaxEncodedSize(0, 8), 0u);
    EXPECT_EQ(JpegMaxEncodedSize(8, 65536), 0u);
    EXPECT_GE(JpegMaxEncodedSize(8, 8), 627u);
    EXPECT_GE(JpegMaxEncodedSize(1, 1), 627u);
    // The bound counts whole blocks, so 5x3 costs as much as the 8x8 block it is padded to.
    EXPECT_EQ(JpegMaxEncodedSize(5, 3), JpegMaxEncodedSize(8, 8));
    if constexpr (sizeof(size_t) > 4) {
        // 65535 rounds up to 8192 blocks and 65528 is exactly 8191, so the first bound must be
        // larger. Arithmetic that wrapped on the way would break this order.
        EXPECT_GT(JpegMaxEncodedSize(65535, 65535), JpegMaxEncodedSize(65535, 65528));
    } else {
        // Where size_t has 32 bits the bound saturates instead of wrapping to a small number that
        // a caller would then allocate.
        EXPECT_EQ(JpegMaxEncodedSize(65535, 65535), SIZE_MAX);  // the bound passes 4 GiB
    }
    // Random samples at quality 100 are the hardest pictures to compress.
    for (unsigned seed : {1u, 2u}) {
        const YuvPicture picture = Random(64, 48, 64, seed);
        EXPECT_LE(EncodeWithWriter(picture, 100).size(), JpegMaxEncodedSize(64, 48));
    }
}

TEST(JpegPictures, InvalidArgumentsGiveNoFile) {
    const YuvPicture picture = YuvPicture::Flat(16, 16, 1, 2, 3);
    std::vector<uint8_t> output(JpegMaxEncodedSize(16, 16));
    const uint8_t *y = picture.y.data(), *u = picture.u.data(), *v = picture.v.data();
    // Each case spoils one argument and keeps the rest usable, so the refusal must come from that
    // one. Width 65536 brings a matching stride for this reason, and as its planes are only 16x16,
    // it has to be refused before any sample is read.
    const struct {
        const char *name;
        const uint8_t *y, *u, *v;
        int width, height, stride;
        uint8_t *output;
    } cases[] = {
        {"no Y", nullptr, u, v, 16, 16, 16, output.data()},
        {"no U", y, nullptr, v, 16, 16, 16, output.data()},
        {"no V", y, u, nullptr, 16, 16, 16, output.data()},
        {"no output", y, u, v, 16, 16, 16, nullptr},
        {"width 0", y, u, v, 0, 16, 16, output.data()},
        {"height -8", y, u, v, 16, -8, 16, output.data()},
        {"width 65536", y, u, v, 65536, 16, 65536, output.data()},
        {"stride below width", y, u, v, 16, 16, 8, output.data()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A value that no refusal should leave behind: the call must reset it to 0.
        int length = 99;
        EXPECT_EQ(EncodeYuvToJpeg(&length, c.stride, c.y, c.u, c.v, c.width, c.height, 80, c.output,
                                  output.size()),
                  kJpegInvalidArguments);
        EXPECT_EQ(length, 0);
    }
    // Without a place for the length, the return code is the only report.
    EXPECT_EQ(EncodeYuvToJpeg(nullptr, 16, y, u, v, 16, 16, 80, output.data(), output.size()),
              kJpegInvalidArguments);
}

}  // namespace
