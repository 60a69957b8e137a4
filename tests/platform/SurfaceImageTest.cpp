// The stretching copy of display surfaces from YUV 4:2:0 to RGB, checked against libswscale's
// own stretch set up apart (full chroma, accurate rounding), on every pixel of the destination
// and on the bytes around it.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "platform/SurfaceImage.h"

namespace {

// A smooth YUV 4:2:0 picture (rows without gaps): a stretch that reads a wrong row, plane or
// column shows as a large error, while filters of a different shape differ only a little.
struct SmoothPicture {
    SmoothPicture(int w, int h)
        : width(w), height(h), bytes(size_t(w) * h + 2 * (w / 2) * (h / 2)) {
        uint8_t *y = bytes.data(), *u = y + size_t(w) * h, *v = u + (w / 2) * (h / 2);
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
                y[r * w + c] = uint8_t(128 + 90 * std::sin(c * 0.05) * std::cos(r * 0.04));
        for (int r = 0; r < h / 2; ++r)
            for (int c = 0; c < w / 2; ++c) {
                u[r * (w / 2) + c] = uint8_t(128 + 60 * std::sin(r * 0.07));
                v[r * (w / 2) + c] = uint8_t(128 + 60 * std::cos(c * 0.06));
            }
        image.layout = qk::PixelLayout::Yv12;
        image.width = w;
        image.height = h;
        image.planes[0] = y;
        image.planes[1] = u;
        image.planes[2] = v;
        image.strides[0] = w;
        image.strides[1] = image.strides[2] = w / 2;
    }
    int width, height;
    std::vector<uint8_t> bytes;
    qk::SurfaceImage image;
};

std::vector<uint8_t> Reference(const SmoothPicture &picture, int width, int height) {
    std::vector<uint8_t> out(size_t(width) * height * 4);
    SwsContext *scale = sws_getContext(
        picture.width, picture.height, AV_PIX_FMT_YUV420P, width, height, AV_PIX_FMT_BGR0,
        SWS_BICUBIC | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP | SWS_ACCURATE_RND, nullptr, nullptr,
        nullptr);
    uint8_t *planes[1] = {out.data()};
    const int strides[1] = {width * 4};
    sws_scale(scale, picture.image.planes, picture.image.strides, 0, picture.height, planes,
              strides);
    sws_freeContext(scale);
    return out;
}

TEST(SurfaceImage, YuvStretchedToRgbFillsEveryPixelAndNothingElse) {
    struct Case {
        int width, height;
    };
    // Whole 16-pixel blocks (scaled to 4:2:0, then converted) and others, downward and upward,
    // and of the picture's own size.
    const Case cases[] = {{640, 360}, {176, 96},    {640, 359}, {637, 359},
                          {64, 48},   {1920, 1088}, {320, 180}, {318, 180}};
    const SmoothPicture picture(320, 180);
    qk::ScalerCache cache;
    for (int round = 0; round < 2; ++round) {  // the second with the contexts kept
        for (const Case &c : cases) {
            SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " round " << round);
            constexpr size_t kGuard = 64;
            constexpr uint8_t kUnwritten = 0xA5;
            const size_t rowBytes = size_t(c.width) * 4;
            std::vector<uint8_t> out(rowBytes * c.height + 2 * kGuard, kUnwritten);
            qk::SurfaceImage to;
            to.layout = qk::PixelLayout::Bgrx32;
            to.width = c.width;
            to.height = c.height;
            to.planes[0] = out.data() + kGuard;
            to.strides[0] = int(rowBytes);
            ASSERT_TRUE(qk::StretchImage(picture.image, to, cache));
            for (size_t i = 0; i < kGuard; ++i) {
                ASSERT_EQ(out[i], kUnwritten) << "before, byte " << i;
                ASSERT_EQ(out[out.size() - 1 - i], kUnwritten) << "after, byte " << i;
            }
            const std::vector<uint8_t> expected = Reference(picture, c.width, c.height);
            double squares = 0;
            for (size_t p = 0; p < expected.size(); p += 4) {
                const uint8_t *shown = out.data() + kGuard + p;
                ASSERT_FALSE(shown[0] == kUnwritten && shown[1] == kUnwritten &&
                             shown[2] == kUnwritten)
                    << "pixel " << p / 4 % c.width << "," << p / 4 / c.width << " unwritten";
                for (int k = 0; k < 3; ++k)
                    squares += std::pow(double(shown[k]) - expected[p + k], 2);
            }
            const double mse = squares / double(expected.size() / 4 * 3);
            // Bilinear against bicubic differs most at a fivefold reduction (35 dB); a wrong row,
            // column or plane gives less than 20.
            EXPECT_GT(10 * std::log10(255.0 * 255.0 / std::max(mse, 1e-9)), 32.0);
        }
    }
}

}  // namespace
