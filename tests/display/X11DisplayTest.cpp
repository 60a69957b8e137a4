// The display against a real X server (Xvfb in CI): a window made here shows the picture
// stretched to its size, follows a resize and survives being destroyed. Skipped when no X
// server answers at DISPLAY, except in CI (CI=true), where a missing server is a failure: a CI
// run must not report green without having shown a picture.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "DisplayTestSupport.h"
#include "display/DirectDraw.h"
#include "platform/X11Windows.h"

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
        // A server busy with the other tests' connections may turn one away for a moment: try
        // again for up to two seconds before calling it absent.
        int error = 0;
        for (int attempt = 0; attempt < 20; ++attempt) {
            connection_ = xcb_connect(nullptr, nullptr);
            error = xcb_connection_has_error(connection_);
            if (!error)
                break;
            xcb_disconnect(connection_);
            connection_ = nullptr;
            usleep(100 * 1000);
        }
        if (error)
            SKIP_OUTSIDE_CI("no X server at DISPLAY (xcb error " << error << ")");
        // One test at a time on the server: windows of tests running side by side would cover
        // each other, and a covered window's pixels cannot be read back.
        lock_ = open(QK_FIXTURE_DIR "/x11-display-tests.lock", O_CREAT | O_RDWR, 0600);
        ASSERT_GE(lock_, 0);
        ASSERT_EQ(flock(lock_, LOCK_EX), 0);
        qk::SetDisplayShmDisabled(!GetParam());
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        if (screen_->root_depth != 24)
            SKIP_OUTSIDE_CI("the X server's depth is not 24");
        window_ = xcb_generate_id(connection_);
        const uint32_t black = screen_->black_pixel;
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen_->root, 40, 30, 160,
                          120, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                          XCB_CW_BACK_PIXEL, &black);
        xcb_map_window(connection_, window_);
        free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }
    void TearDown() override {
        if (connection_) {
            if (window_)
                xcb_destroy_window(connection_, window_);
            xcb_disconnect(connection_);
        }
        if (lock_ >= 0)
            close(lock_);  // releases the lock
        DisplaySwitchesFixture::TearDown();
    }
    void Resize(int width, int height) {
        const uint32_t size[] = {uint32_t(width), uint32_t(height)};
        xcb_configure_window(connection_, window_,
                             XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
        free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }
    void Destroy() {
        xcb_destroy_window(connection_, window_);
        free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
        window_ = 0;
    }
    // The window's pixels as the server holds them.
    void ExpectQuadrants(int width, int height) {
        std::unique_ptr<xcb_get_image_reply_t, decltype(&free)> image(
            xcb_get_image_reply(connection_,
                                xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, 0, 0,
                                              uint16_t(width), uint16_t(height), ~0u),
                                nullptr),
            &free);
        ASSERT_NE(image, nullptr);
        const uint8_t *data = xcb_get_image_data(image.get());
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

    xcb_connection_t *connection_ = nullptr;
    xcb_screen_t *screen_ = nullptr;
    xcb_window_t window_ = 0;
    int lock_ = -1;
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
