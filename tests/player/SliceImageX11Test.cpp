// Slice images in real X windows (Xvfb in CI): two requests of one file in two windows made here,
// read back from the server. The oracle: FFmpeg's decoding of the file, its picture at each
// second stretched to the window by libswscale; each window must show its own second's picture.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cmath>
#include <cstdlib>
#include <limits>

extern "C" {
#include <libswscale/swscale.h>
}

#include "PlayerTestSupport.h"
#include "tests/support/X11TestServer.h"

namespace {

constexpr int kWidth = 64, kHeight = 48, kRate = 5, kSeconds = 25;
constexpr int kWindowWidth = 160, kWindowHeight = 120;

class SliceImageX11 : public ::testing::Test {
protected:
    void SetUp() override {
        // Not skipped: scripts/test.sh always provides an X server.
        const std::string absent = x11_.Connect();
        ASSERT_TRUE(absent.empty()) << absent;
        ASSERT_TRUE(x11_.LockServer());
    }
    xcb_window_t MakeWindow(int x) { return x11_.MakeWindow(x, 20, kWindowWidth, kWindowHeight); }
    // FFmpeg's picture at the start of each second, stretched to the window as B, G, R, X.
    static const std::vector<std::vector<uint8_t>> &ExpectedPictures() {
        static const std::vector<std::vector<uint8_t>> expected = [] {
            const auto pictures = fed_stream_test::ReadFile(playertest::Fixture("slices.yuv"));
            const size_t size = size_t(kWidth) * kHeight * 3 / 2;
            SwsContext *scale =
                sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUV420P, kWindowWidth, kWindowHeight,
                               AV_PIX_FMT_BGR0, SWS_BILINEAR, nullptr, nullptr, nullptr);
            std::vector<std::vector<uint8_t>> out;
            for (int s = 0; s < kSeconds && (s * kRate + 1) * size <= pictures.size(); ++s) {
                const uint8_t *y = pictures.data() + s * kRate * size;
                const uint8_t *planes[3] = {y, y + kWidth * kHeight, y + kWidth * kHeight * 5 / 4};
                const int strides[3] = {kWidth, kWidth / 2, kWidth / 2};
                out.emplace_back(size_t(kWindowWidth) * kWindowHeight * 4);
                uint8_t *dst[1] = {out.back().data()};
                const int dstStride[1] = {kWindowWidth * 4};
                sws_scale(scale, planes, strides, 0, kHeight, dst, dstStride);
            }
            sws_freeContext(scale);
            return out;
        }();
        return expected;
    }
    // The second whose picture the window's pixels are closest to (mean difference of B, G, R),
    // or -1 when none is within a few levels.
    int SecondShown(xcb_window_t window) {
        const std::vector<uint8_t> shown = x11_.ReadPixels(window, kWindowWidth, kWindowHeight);
        const auto &expected = ExpectedPictures();
        int best = -1;
        double bestError = std::numeric_limits<double>::max();
        for (size_t s = 0; s < expected.size(); ++s) {
            if (shown.size() != expected[s].size())
                return -1;
            double sum = 0;
            for (size_t i = 0; i < shown.size(); ++i)
                if (i % 4 != 3)
                    sum += std::abs(int(shown[i]) - int(expected[s][i]));
            const double error = sum / (double(shown.size()) * 3 / 4);
            if (error < bestError)
                bestError = error, best = int(s);
        }
        return bestError < 3 ? best : -1;
    }

    x11_test::X11TestServer x11_;
};

TEST_F(SliceImageX11, TwoWindowsEachShowTheirSecondsPicture) {
    ASSERT_EQ(ExpectedPictures().size(), size_t(kSeconds));
    const xcb_window_t a = MakeWindow(20), b = MakeWindow(40 + kWindowWidth);
    playertest::Player player = playertest::OpenFile(playertest::Fixture("slices.avi"));
    ASSERT_TRUE(player);
    ASSERT_EQ(QK_SetSliceImage(player.get(), a, 10), 0);
    ASSERT_EQ(QK_SetSliceImage(player.get(), b, 20), 0);
    EXPECT_TRUE(playertest::WaitFor([&] { return SecondShown(a) == 10 && SecondShown(b) == 20; }))
        << "window a shows second " << SecondShown(a) << ", b second " << SecondShown(b);

    // Painted over, both come back with a refresh (the player itself shows nothing: -1).
    xcb_clear_area(x11_.Connection(), 0, a, 0, 0, 0, 0);
    xcb_clear_area(x11_.Connection(), 0, b, 0, 0, 0, 0);
    x11_.Sync();
    ASSERT_NE(SecondShown(a), 10);
    EXPECT_EQ(QK_Refresh(player.get()), -1);
    EXPECT_TRUE(playertest::WaitFor([&] { return SecondShown(a) == 10 && SecondShown(b) == 20; }));
}

}  // namespace
