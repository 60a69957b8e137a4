// The display against a real X server (Xvfb in CI): a window made here shows the picture
// stretched to its size, follows a resize and survives being destroyed. Skipped when no X
// server answers at DISPLAY, except in CI (CI=true), where a missing server is a failure: a CI
// run must not report green without having shown a picture.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "DisplayTestSupport.h"
#include "display/DirectDraw.h"
#include "platform/X11Windows.h"
#include "qk_display.h"
#include "tests/support/X11TestServer.h"

namespace {

using display_test::DisplaySwitchesFixture;
using display_test::FromPixel;
using display_test::kBlue;
using display_test::kGreen;
using display_test::kRed;
using display_test::kWhite;
using display_test::Near;
using display_test::QuadrantPicture;
using display_test::ReferenceRgb;
using display_test::Rgb;

constexpr int kTolerance = 12;

bool RunningInCi() {
    const char *ci = std::getenv("CI");
    return ci && std::strcmp(ci, "true") == 0;
}

// Ends SetUp when the X server cannot run these tests: a failure in CI, a skip elsewhere.
#define SKIP_OUTSIDE_CI(reason)                                                                    \
    do {                                                                                           \
        if (RunningInCi())                                                                         \
            FAIL() << reason << " (CI=true: the X11 tests must run)";                              \
        GTEST_SKIP() << reason;                                                                    \
    } while (false)

class X11Display : public DisplaySwitchesFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        DisplaySwitchesFixture::SetUp();
        const std::string absent = x11_.Connect();
        if (!absent.empty())
            SKIP_OUTSIDE_CI(absent);
        ASSERT_TRUE(x11_.LockServer());
        qk::SetDisplayShmDisabled(!GetParam());
        window_ = x11_.MakeWindow(40, 30, 160, 120);
    }
    void Resize(int width, int height) {
        const uint32_t size[] = {uint32_t(width), uint32_t(height)};
        xcb_configure_window(x11_.Connection(), window_,
                             XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
        x11_.Sync();
    }
    void Move(int x, int y) {
        const uint32_t position[] = {uint32_t(x), uint32_t(y)};
        xcb_configure_window(x11_.Connection(), window_, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y,
                             position);
        x11_.Sync();
    }
    void Destroy() {
        x11_.DestroyWindow(window_);
        window_ = 0;
    }
    // The window's pixels as the server holds them.
    void ExpectQuadrants(int width, int height) {
        const std::vector<uint8_t> pixels = x11_.ReadPixels(window_, width, height);
        ASSERT_EQ(pixels.size(), size_t(width) * height * 4);
        const uint8_t *data = pixels.data();
        auto at = [&](int x, int y) {
            uint32_t pixel;
            std::memcpy(&pixel, data + (size_t(y) * width + x) * 4, 4);
            return FromPixel(pixel);
        };
        EXPECT_TRUE(Near(at(width / 4, height / 4), ReferenceRgb(kRed), kTolerance));
        EXPECT_TRUE(Near(at(3 * width / 4, height / 4), ReferenceRgb(kGreen), kTolerance));
        EXPECT_TRUE(Near(at(width / 4, 3 * height / 4), ReferenceRgb(kBlue), kTolerance));
        EXPECT_TRUE(Near(at(3 * width / 4, 3 * height / 4), ReferenceRgb(kWhite), kTolerance));
    }

    // The pixel at (x, y) of the window as the server holds it.
    Rgb PixelAt(int x, int y) {
        const std::vector<uint8_t> pixel = x11_.ReadPixels(window_, 1, 1, x, y);
        uint32_t value = 0;
        EXPECT_EQ(pixel.size(), 4u) << "no pixel read at " << x << ", " << y;
        if (pixel.size() == 4)
            std::memcpy(&value, pixel.data(), 4);
        return FromPixel(value);
    }

    x11_test::X11TestServer x11_;
    xcb_window_t window_ = 0;
};

TEST_P(X11Display, ShowsThePictureStretchedAndFollowsAResize) {
    auto presenter = qk::X11Presenter::Connect();
    ASSERT_NE(presenter, nullptr);
    EXPECT_EQ(presenter->UsesShm(), GetParam());
    EXPECT_TRUE(IsWindowVisible(window_));
    RECT rect;
    ASSERT_TRUE(GetWindowRect(window_, &rect));
    EXPECT_EQ(rect.left, 40);
    EXPECT_EQ(rect.right - rect.left, 160);

    CDirectDraw display;
    ASSERT_EQ(display.Init(window_, 64, 48), 0);
    const auto picture = QuadrantPicture(64, 48);
    display.ShowFrame(picture.data(), 64, 48);
    ExpectQuadrants(160, 120);

    Resize(300, 90);
    display.ShowFrame(picture.data(), 64, 48);
    ExpectQuadrants(300, 90);
    display.Clear();
}

// The size of the back buffer that the draw callback was handed.
void RecordDrawSize(HDC dc, void *user) {
    const auto *surface = static_cast<const DrawSurface *>(dc);
    *static_cast<std::pair<int, int> *>(user) = {surface->width, surface->height};
}

// A window of 32767 x 32767 pixels, the largest X allows (4 GiB in B, G, R, X): the picture is
// stretched onto a back buffer of at most 1 GiB with the window's proportions, which is shown at
// the window's top left; the rest of the window is not drawn. Made small again, the window shows
// the whole picture. The window is moved so that the part to look at lies on the screen, where
// the server keeps the window's pixels.
TEST_P(X11Display, AWindowTooLargeForABackBufferShowsThePictureScaledAtItsTopLeft) {
    CDirectDraw display;
    std::pair<int, int> drawn{0, 0};
    display.SetDrawCallback(RecordDrawSize, &drawn);
    ASSERT_EQ(display.Init(window_, 64, 48), 0);
    const auto picture = QuadrantPicture(64, 48);
    Resize(32767, 32767);
    display.ShowFrame(picture.data(), 64, 48);
    const auto [width, height] = drawn;
    EXPECT_LE(int64_t(width) * height * 4, int64_t(1) << 30);
    EXPECT_GT(int64_t(width + 1) * (height + 1) * 4, int64_t(1) << 30);
    EXPECT_LE(std::abs(width - height), 1);

    // The middle of the back buffer at the middle of the screen: the four quadrants meet there,
    // each stretched 256 times (bilinear blends the last 1.5 source pixels of each).
    Move(640 - width / 2, 512 - height / 2);
    display.ShowFrame(picture.data(), 64, 48);
    const int mx = width / 2, my = height / 2;
    EXPECT_TRUE(Near(PixelAt(mx - 400, my - 400), ReferenceRgb(kRed), kTolerance));
    EXPECT_TRUE(Near(PixelAt(mx + 400, my - 400), ReferenceRgb(kGreen), kTolerance));
    EXPECT_TRUE(Near(PixelAt(mx - 400, my + 400), ReferenceRgb(kBlue), kTolerance));
    EXPECT_TRUE(Near(PixelAt(mx + 400, my + 400), ReferenceRgb(kWhite), kTolerance));
    // Its bottom right corner: past it the window keeps its black background.
    Move(640 - width, 512 - height);
    display.ShowFrame(picture.data(), 64, 48);
    EXPECT_TRUE(Near(PixelAt(width - 40, height - 40), ReferenceRgb(kWhite), kTolerance));
    for (const auto &[x, y] :
         {std::pair{width + 40, height - 40}, {width - 40, height + 40}, {width + 40, height + 40}})
        EXPECT_TRUE(Near(PixelAt(x, y), Rgb{0, 0, 0}, 0)) << x << ", " << y;

    Move(40, 30);
    Resize(160, 120);
    display.ShowFrame(picture.data(), 64, 48);
    EXPECT_EQ(drawn, std::pair(160, 120));
    ExpectQuadrants(160, 120);
}

TEST_P(X11Display, SurvivesTheWindowBeingDestroyed) {
    CDirectDraw display;
    ASSERT_EQ(display.Init(window_, 64, 48), 0);
    const auto picture = QuadrantPicture(64, 48);
    display.ShowFrame(picture.data(), 64, 48);
    const HWND gone = window_;
    Destroy();
    EXPECT_FALSE(IsWindowVisible(gone));
    display.ShowFrame(picture.data(), 64, 48);
    display.Clear();  // the present and fills lose their surfaces; the rebuild fails quietly
    EXPECT_LT(display.Init(gone, 64, 48), 0);
    display.ShowFrame(picture.data(), 64, 48);
    display.Close();
}

TEST_P(X11Display, PresentingIntoADestroyedWindowIsALostSurface) {
    void *object = nullptr;
    ASSERT_EQ(DirectDrawCreateEx(nullptr, &object, IID_IDirectDraw7, nullptr), DD_OK);
    auto *device = static_cast<IDirectDraw7 *>(object);
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS;
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    IDirectDrawSurface7 *primary = nullptr;
    ASSERT_EQ(device->CreateSurface(&desc, &primary, nullptr), DD_OK);
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    desc.dwWidth = 16;
    desc.dwHeight = 16;
    desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
    IDirectDrawSurface7 *image = nullptr;
    ASSERT_EQ(device->CreateSurface(&desc, &image, nullptr), DD_OK);
    IDirectDrawClipper *clipper = nullptr;
    ASSERT_EQ(device->CreateClipper(0, &clipper, nullptr), DD_OK);
    ASSERT_EQ(clipper->SetHWnd(0, window_), DD_OK);
    ASSERT_EQ(primary->SetClipper(clipper), DD_OK);
    clipper->Release();
    RECT rect;
    ASSERT_TRUE(GetWindowRect(window_, &rect));
    EXPECT_EQ(primary->Blt(&rect, image, nullptr, DDBLT_WAIT, nullptr), DD_OK);
    Destroy();
    // Drawn with the rectangle known from before: the X error comes back as a lost surface.
    EXPECT_EQ(primary->Blt(&rect, image, nullptr, DDBLT_WAIT, nullptr), DDERR_SURFACELOST);
    EXPECT_EQ(primary->Blt(nullptr, image, nullptr, DDBLT_WAIT, nullptr), DDERR_SURFACELOST);
    image->Release();
    primary->Release();
    device->Release();
}

TEST_P(X11Display, WindowQueriesOnSeveralThreadsSurviveALostConnection) {
    // Displays on other threads keep querying while the connection breaks and is opened anew.
    // Writing into a cut connection raises SIGPIPE, which a host ignores as every X client must.
    const auto previous = signal(SIGPIPE, SIG_IGN);
    std::atomic<bool> done{false};
    std::vector<std::thread> queries;
    for (int i = 0; i < 3; ++i)
        queries.emplace_back([&] {
            RECT rect;
            while (!done)
                GetWindowRect(window_, &rect);
        });
    for (int i = 0; i < 100; ++i) {
        qk::CutX11QueryConnection();
        RECT rect;
        GetWindowRect(window_, &rect);
    }
    done = true;
    for (auto &thread : queries)
        thread.join();
    RECT rect;
    EXPECT_TRUE(GetWindowRect(window_, &rect));
    signal(SIGPIPE, previous);
}

INSTANTIATE_TEST_SUITE_P(SharedMemoryOrPlain, X11Display, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "Shm" : "PutImage"; });

}  // namespace
