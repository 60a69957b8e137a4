// Pictures and colour checks shared by the display tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "display/Yv12Picture.h"
#include "platform/testing/DisplayTestSwitches.h"

namespace display_test {

struct Yuv {
    uint8_t y, u, v;
};
struct Rgb {
    int r, g, b;
};

// BT.601 limited-range colours.
constexpr Yuv kRed{81, 90, 240};
constexpr Yuv kGreen{145, 54, 34};
constexpr Yuv kBlue{41, 240, 110};
constexpr Yuv kWhite{235, 128, 128};

// The floating-point reference of the conversion.
inline Rgb ReferenceRgb(int y, int u, int v) {
    const double yc = 1.164 * (y - 16);
    auto clamp = [](double x) { return int(std::lround(std::clamp(x, 0.0, 255.0))); };
    return Rgb{clamp(yc + 1.596 * (v - 128)), clamp(yc - 0.391 * (u - 128) - 0.813 * (v - 128)),
               clamp(yc + 2.018 * (u - 128))};
}
inline Rgb ReferenceRgb(Yuv c) { return ReferenceRgb(c.y, c.u, c.v); }

inline Rgb FromPixel(uint32_t pixel) {
    return Rgb{int(pixel >> 16 & 0xFF), int(pixel >> 8 & 0xFF), int(pixel & 0xFF)};
}

inline ::testing::AssertionResult Near(Rgb actual, Rgb expected, int tolerance) {
    if (std::abs(actual.r - expected.r) <= tolerance &&
        std::abs(actual.g - expected.g) <= tolerance &&
        std::abs(actual.b - expected.b) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "got (" << actual.r << ", " << actual.g << ", " << actual.b << "), expected ("
           << expected.r << ", " << expected.g << ", " << expected.b << ") within " << tolerance;
}

// A picture of one colour.
inline std::vector<uint8_t> UniformPicture(int width, int height, Yuv colour) {
    const Yv12Layout layout(width, height);
    std::vector<uint8_t> picture(layout.BufferSize(), 0);
    std::fill_n(layout.Y(picture.data()), layout.LumaSize(), colour.y);
    std::fill_n(layout.U(picture.data()), layout.ChromaSize(), colour.u);
    std::fill_n(layout.V(picture.data()), layout.ChromaSize(), colour.v);
    return picture;
}

// Four quadrants: red top-left, green top-right, blue bottom-left, white bottom-right
// (width and height even, so the chroma halves split cleanly).
inline std::vector<uint8_t> QuadrantPicture(int width, int height) {
    const Yv12Layout layout(width, height);
    std::vector<uint8_t> picture(layout.BufferSize(), 0);
    auto colourAt = [&](int x, int y) {
        const bool right = x >= width / 2, bottom = y >= height / 2;
        return bottom ? (right ? kWhite : kBlue) : (right ? kGreen : kRed);
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            layout.Y(picture.data())[y * width + x] = colourAt(x, y).y;
    for (int y = 0; y < layout.ChromaHeight(); ++y)
        for (int x = 0; x < layout.ChromaWidth(); ++x) {
            const Yuv c = colourAt(2 * x, 2 * y);
            layout.U(picture.data())[y * layout.ChromaWidth() + x] = c.u;
            layout.V(picture.data())[y * layout.ChromaWidth() + x] = c.v;
        }
    return picture;
}

// Resets the layer's switches around every test.
class DisplaySwitchesFixture : public ::testing::Test {
protected:
    void SetUp() override { qk::ResetDisplaySwitches(); }
    void TearDown() override { qk::ResetDisplaySwitches(); }
};

}  // namespace display_test
