#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "DisplayTestSupport.h"
#include "display/DirectDraw.h"
#include "display/YuvToRgb.h"
#include "platform/MemoryWindows.h"
#include "qk_display.h"

namespace {

using display_test::DisplaySwitchesFixture;
using display_test::FromPixel;
using display_test::kBlue;
using display_test::kGreen;
using display_test::kRed;
using display_test::kWhite;
using display_test::Near;
using display_test::ReferenceRgb;
using display_test::Rgb;
using display_test::UniformPicture;
using display_test::Yuv;

// Slowly varying planes, so that chroma interpolation changes little.
std::vector<uint8_t> SmoothPicture(int width, int height) {
    const Yv12Layout layout(width, height);
    std::vector<uint8_t> picture(layout.BufferSize(), 128);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture[y * width + x] = uint8_t(16 + (x + 2 * y) % 220);
    for (int y = 0; y < layout.ChromaHeight(); ++y)
        for (int x = 0; x < layout.ChromaWidth(); ++x) {
            layout.U(picture.data())[y * layout.ChromaWidth() + x] =
                uint8_t(40 + x * 150 / layout.ChromaWidth());
            layout.V(picture.data())[y * layout.ChromaWidth() + x] =
                uint8_t(200 - y * 150 / layout.ChromaHeight());
        }
    return picture;
}

std::vector<uint8_t> RandomPicture(int width, int height, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> picture(Yv12Layout(width, height).BufferSize());
    for (auto &byte : picture)
        byte = uint8_t(random());
    return picture;
}

struct ColourCase {
    Yuv in;
    uint8_t b, g, r;
};

// The converter's fixed-point results, exact.
const ColourCase kColourCases[] = {
    {{16, 128, 128}, 0, 0, 0},  {{235, 128, 128}, 254, 254, 254}, {{126, 128, 128}, 128, 128, 128},
    {{81, 90, 240}, 0, 0, 253}, {{0, 0, 0}, 0, 137, 0},
};

TEST(Yuv420ToRgb32, FiveColourCasesExactInBothVersions) {
    for (const ColourCase &c : kColourCases) {
        const auto picture = UniformPicture(16, 2, c.in);
        const Yv12Layout layout(16, 2);
        for (auto convert : {&Yuv420ToRgb32Mmx, &Yuv420ToRgb32Scalar}) {
            std::vector<uint8_t> out(16 * 2 * 4, 0xAB);
            convert(16, 2, layout.Y(picture.data()), layout.U(picture.data()),
                    layout.V(picture.data()), out.data(), 16, 8, 0);
            for (size_t i = 0; i < out.size(); i += 4) {
                ASSERT_EQ(out[i], c.b) << int(c.in.y);
                ASSERT_EQ(out[i + 1], c.g) << int(c.in.y);
                ASSERT_EQ(out[i + 2], c.r) << int(c.in.y);
                ASSERT_EQ(out[i + 3], 0);
            }
        }
    }
}

TEST(Yuv420ToRgb32, SimdMatchesScalarAndWritesEveryPixelOfOddSizes) {
    // Widths past a multiple of 8 and odd heights: the tail columns and the last row too.
    for (auto [width, height] : {std::pair{64, 32}, {37, 21}, {7, 5}, {9, 1}, {1, 3}, {424, 241}}) {
        const auto picture = RandomPicture(width, height, unsigned(width * 1000 + height));
        const Yv12Layout layout(width, height);
        const int stride = 4 * width + 8;  // a destination stride of its own
        std::vector<uint8_t> simd(size_t(stride) * height, 0xAB), scalar(simd.size(), 0xCD);
        Yuv420ToRgb32Mmx(width, height, layout.Y(picture.data()), layout.U(picture.data()),
                         layout.V(picture.data()), simd.data(), width, layout.ChromaWidth(),
                         stride);
        Yuv420ToRgb32Scalar(width, height, layout.Y(picture.data()), layout.U(picture.data()),
                            layout.V(picture.data()), scalar.data(), width, layout.ChromaWidth(),
                            stride);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width * 4; ++x)
                ASSERT_EQ(simd[y * stride + x], scalar[y * stride + x])
                    << width << "x" << height << " at " << x / 4 << "," << y;
            for (int x = width * 4; x < stride; ++x)
                ASSERT_EQ(simd[y * stride + x], 0xAB) << "wrote past the row";
        }
    }
}

TEST(Yuv420ToRgb32, ScalarFollowsTheBt601Reference) {
    const int width = 32, height = 16;
    const auto picture = RandomPicture(width, height, 7);
    const Yv12Layout layout(width, height);
    std::vector<uint8_t> out(width * height * 4);
    Yuv420ToRgb32Scalar(width, height, layout.Y(picture.data()), layout.U(picture.data()),
                        layout.V(picture.data()), out.data(), width, layout.ChromaWidth());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int c = (y / 2) * layout.ChromaWidth() + x / 2;
            const uint8_t *p = &out[(y * width + x) * 4];
            ASSERT_TRUE(Near(Rgb{p[2], p[1], p[0]},
                             ReferenceRgb(picture[y * width + x], layout.U(picture.data())[c],
                                          layout.V(picture.data())[c]),
                             3));
        }
}

// The RGB fallback of the display, on in-memory windows with YV12 surfaces refused.
class RgbFallback : public DisplaySwitchesFixture {
protected:
    void SetUp() override {
        DisplaySwitchesFixture::SetUp();
        qk::SetDisplayRefusesFourcc(true);
    }
    void TearDown() override {
        if (window_)
            qk::DestroyMemoryWindow(window_);
        DisplaySwitchesFixture::TearDown();
    }
    HWND Window(int width, int height) {
        window_ = qk::CreateMemoryWindow(width, height);
        return window_;
    }
    HWND window_ = 0;
};

TEST_F(RgbFallback, ThirtyTwoBitConversionOfA704x576Picture) {
    CDirectDraw display;
    ASSERT_EQ(display.Init(Window(352, 288), 704, 576), 0);
    EXPECT_FALSE(display.Yv12Mode());
    EXPECT_EQ(display.GetBitsPerPixel(), 32);
    EXPECT_EQ(display.RgbBufferSize(), 1622016u);
    const ColourCase &c = kColourCases[3];
    const auto picture = UniformPicture(704, 576, c.in);
    const uint8_t *rgb = display.ConvertToRgb(picture.data(), 704, 576);
    ASSERT_NE(rgb, nullptr);
    for (size_t i : {size_t(0), size_t(1622016 - 4), size_t(703 * 4)}) {
        EXPECT_EQ(rgb[i], c.b);
        EXPECT_EQ(rgb[i + 1], c.g);
        EXPECT_EQ(rgb[i + 2], c.r);
    }
}

TEST_F(RgbFallback, TwentyFourBitBytesAreRgbNearTheReference) {
    qk::SetDisplayDepth(24);
    // An odd size: the columns past a multiple of 8, the last column and the last row count.
    for (auto [width, height] : {std::pair{427, 241}, {426, 240}, {64, 48}}) {
        CDirectDraw display;
        ASSERT_EQ(display.Init(Window(64, 48), width, height), 0);
        EXPECT_EQ(display.GetBitsPerPixel(), 24);
        ASSERT_EQ(display.RgbBufferSize(), size_t(3 * width * height));
        const auto picture = SmoothPicture(width, height);
        const Yv12Layout layout(width, height);
        const uint8_t *rgb = display.ConvertToRgb(picture.data(), width, height);
        ASSERT_NE(rgb, nullptr);
        int worst = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const int cy = std::min(y / 2, layout.ChromaHeight() - 1);
                const int cx = std::min(x / 2, layout.ChromaWidth() - 1);
                const int c = cy * layout.ChromaWidth() + cx;
                const Rgb expected =
                    ReferenceRgb(picture[y * width + x], layout.U(picture.data())[c],
                                 layout.V(picture.data())[c]);
                const uint8_t *p = rgb + (y * width + x) * 3;
                worst = std::max({worst, std::abs(p[0] - expected.r), std::abs(p[1] - expected.g),
                                  std::abs(p[2] - expected.b)});
            }
        qk::DestroyMemoryWindow(window_);
        window_ = 0;
        // libswscale interpolates chroma between samples: small differences.
        EXPECT_LE(worst, 8) << width << "x" << height;
    }
}

TEST_F(RgbFallback, TwentyFourBitUniformColoursAreClose) {
    qk::SetDisplayDepth(24);
    CDirectDraw display;
    ASSERT_EQ(display.Init(Window(32, 16), 33, 17), 0);
    for (Yuv colour : {kRed, kGreen, kBlue, kWhite, Yuv{16, 128, 128}}) {
        const auto picture = UniformPicture(33, 17, colour);
        const uint8_t *rgb = display.ConvertToRgb(picture.data(), 33, 17);
        ASSERT_NE(rgb, nullptr);
        for (int i = 0; i < 33 * 17; ++i)
            ASSERT_TRUE(
                Near(Rgb{rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]}, ReferenceRgb(colour), 3))
                << "pixel " << i;
    }
}

TEST_F(RgbFallback, SixteenBitDisplayHasNoConverterAndShowsOnlyTheBackBuffer) {
    qk::SetDisplayDepth(16);
    CDirectDraw display;
    HWND window = Window(32, 16);
    ASSERT_EQ(display.Init(window, 32, 16), 0);
    EXPECT_EQ(display.GetBitsPerPixel(), 16);
    EXPECT_EQ(display.InitRgbConverter(32, 16), -1);
    EXPECT_EQ(display.RgbBuffer(), nullptr);
    display.SetDrawCallback(
        [](HDC dc, void *) {
            auto *surface = static_cast<DrawSurface *>(dc);
            for (int x = 0; x < 4; ++x)
                std::memcpy(surface->pixels + x * 4, "\xFF\x00\x00\x00", 4);  // blue
        },
        nullptr);
    const auto picture = UniformPicture(32, 16, kWhite);
    display.ShowFrame(picture.data(), 32, 16);
    EXPECT_EQ(qk::MemoryWindowPixel(window, 16, 8), 0u);  // no picture
    EXPECT_TRUE(Near(FromPixel(qk::MemoryWindowPixel(window, 1, 0)), Rgb{0, 0, 255}, 8));
}

TEST_F(RgbFallback, RebuildAfterALostSurfaceMakesAFreshConverter) {
    CDirectDraw display;
    HWND window = Window(32, 16);
    ASSERT_EQ(display.Init(window, 32, 16), 0);
    const auto picture = UniformPicture(32, 16, kWhite);
    display.ShowFrame(picture.data(), 32, 16);
    for (int i = 0; i < 3; ++i) {
        qk::LoseDisplaySurfaces();
        display.ShowFrame(picture.data(), 32, 16);  // lost: closes the display
        EXPECT_FALSE(display.HasPrimary());
        display.ShowFrame(picture.data(), 32, 16);  // rebuilt, with a new converter
        EXPECT_TRUE(display.HasPrimary());
        EXPECT_NE(display.RgbBuffer(), nullptr);
    }
    EXPECT_TRUE(Near(FromPixel(qk::MemoryWindowPixel(window, 5, 5)), ReferenceRgb(kWhite), 3));
}

}  // namespace
