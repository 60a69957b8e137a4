// The display on in-memory windows: pictures checked on the window's pixels.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "DisplayTestSupport.h"
#include "display/DirectDraw.h"
#include "display/VideoRenderer.h"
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
using display_test::QuadrantPicture;
using display_test::ReferenceRgb;
using display_test::Rgb;
using display_test::UniformPicture;

constexpr int kTolerance = 12;

bool SameRect(RECT a, RECT b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

class DirectDrawDisplay : public DisplaySwitchesFixture {
protected:
    void TearDown() override {
        for (HWND window : windows_)
            qk::DestroyMemoryWindow(window);
        DisplaySwitchesFixture::TearDown();
    }
    HWND Window(int width, int height, int left = 0, int top = 0) {
        windows_.push_back(qk::CreateMemoryWindow(width, height, left, top));
        return windows_.back();
    }
    static Rgb At(HWND window, int x, int y) {
        return FromPixel(qk::MemoryWindowPixel(window, x, y));
    }
    // The four quadrants of QuadrantPicture, stretched over a window of width x height.
    static void ExpectQuadrants(HWND window, int width, int height) {
        EXPECT_TRUE(Near(At(window, width / 4, height / 4), ReferenceRgb(kRed), kTolerance));
        EXPECT_TRUE(Near(At(window, 3 * width / 4, height / 4), ReferenceRgb(kGreen), kTolerance));
        EXPECT_TRUE(Near(At(window, width / 4, 3 * height / 4), ReferenceRgb(kBlue), kTolerance));
        EXPECT_TRUE(
            Near(At(window, 3 * width / 4, 3 * height / 4), ReferenceRgb(kWhite), kTolerance));
    }
    static void ExpectEverywhere(HWND window, int width, int height, Rgb colour) {
        for (int y = 0; y < height; y += 3)
            for (int x = 0; x < width; x += 3)
                ASSERT_TRUE(Near(At(window, x, y), colour, kTolerance)) << x << "," << y;
    }

    std::vector<HWND> windows_;
};

// A picture of varied bytes in every plane (fixed seed): a plane or row read from a wrong
// place shows in every pixel comparison.
std::vector<uint8_t> NoisePicture(int width, int height) {
    std::vector<uint8_t> picture(Yv12Layout(width, height).BufferSize());
    uint32_t state = 12345;
    for (uint8_t &byte : picture) {
        state = state * 1664525u + 1013904223u;
        byte = uint8_t(16 + (state >> 24) % 220);
    }
    return picture;
}

// The same picture with its rows lumaStride and chromaStride bytes apart (planes Y, V, U).
std::vector<uint8_t> Restrided(const std::vector<uint8_t> &picture, int width, int height,
                               int lumaStride, int chromaStride) {
    const Yv12Layout layout(width, height);
    const int chromaRows = layout.ChromaHeight();
    std::vector<uint8_t> out(size_t(lumaStride) * height + size_t(chromaStride) * chromaRows * 2,
                             0);
    for (int y = 0; y < height; ++y)
        std::memcpy(&out[size_t(y) * lumaStride], layout.Y(picture.data()) + y * width, width);
    uint8_t *v = out.data() + size_t(lumaStride) * height;
    uint8_t *u = v + size_t(chromaStride) * chromaRows;
    for (int y = 0; y < chromaRows; ++y) {
        std::memcpy(v + y * chromaStride, layout.V(picture.data()) + y * layout.ChromaWidth(),
                    layout.ChromaWidth());
        std::memcpy(u + y * chromaStride, layout.U(picture.data()) + y * layout.ChromaWidth(),
                    layout.ChromaWidth());
    }
    return out;
}

std::vector<uint32_t> WindowPixels(HWND window, int width, int height) {
    std::vector<uint32_t> pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels.push_back(qk::MemoryWindowPixel(window, x, y));
    return pixels;
}

::testing::AssertionResult SamePixels(const std::vector<uint32_t> &a,
                                      const std::vector<uint32_t> &b, int width) {
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size();
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return ::testing::AssertionFailure()
                   << "first difference at (" << i % width << ", " << i / width << "): " << std::hex
                   << a[i] << " against " << b[i];
    return ::testing::AssertionSuccess();
}

// Counts draw callbacks and paints a magenta 8x8 square at (2, 2) of the back buffer.
struct DrawRecord {
    int calls = 0;
    DrawSurface seen{};
};

void PaintSquare(HDC dc, void *user) {
    auto *record = static_cast<DrawRecord *>(user);
    auto *surface = static_cast<DrawSurface *>(dc);
    ++record->calls;
    record->seen = *surface;
    for (int y = 2; y < 10; ++y)
        for (int x = 2; x < 10; ++x)
            std::memcpy(surface->pixels + y * surface->stride + x * 4, "\xFF\x00\xFF\x00", 4);
}

TEST_F(DirectDrawDisplay, StretchesThePictureOverTheWindowAndLetsTheHostDrawOnIt) {
    const HWND window = Window(160, 120, 30, 20);  // away from the screen origin
    CDirectDraw display;
    ASSERT_EQ(display.Init(window, 64, 48), 0);
    EXPECT_TRUE(display.Yv12Mode());
    DrawRecord record;
    display.SetDrawCallback(PaintSquare, &record);
    const auto picture = QuadrantPicture(64, 48);
    display.ShowFrame(picture.data(), 64, 48);
    ExpectQuadrants(window, 160, 120);
    EXPECT_EQ(record.calls, 1);
    EXPECT_EQ(record.seen.size, sizeof(DrawSurface));
    EXPECT_EQ(record.seen.format, QK_DRAW_SURFACE_BGRX);
    EXPECT_EQ(record.seen.width, 160);
    EXPECT_EQ(record.seen.height, 120);
    EXPECT_GE(record.seen.stride, 160 * 4);
    EXPECT_EQ(qk::MemoryWindowPixel(window, 5, 5), 0xFF00FFu);  // the host's drawing on top
    EXPECT_NE(qk::MemoryWindowPixel(window, 12, 12), 0xFF00FFu);
}

TEST_F(DirectDrawDisplay, WidthMapping) {
    struct Case {
        int width, displayed;
    };
    for (Case c : {Case{432, 424}, Case{424, 424}, Case{426, 426}, Case{856, 856}}) {
        const HWND window = Window(c.displayed, 240);
        CDirectDraw display;
        ASSERT_EQ(display.Init(window, c.width, 240), 0);
        EXPECT_EQ(display.VideoWidth(), c.displayed);
        // Red, except green in the columns that a 424-wide surface leaves out.
        auto picture = UniformPicture(c.width, 240, kRed);
        for (int y = 0; y < 240; ++y)
            for (int x = 424; x < c.width; ++x)
                picture[y * c.width + x] = kGreen.y;
        display.ShowFrame(picture.data(), c.width, 240);
        // V and U are read at their places in the picture's own layout: red stays red.
        EXPECT_TRUE(Near(At(window, 10, 120), ReferenceRgb(kRed), kTolerance)) << c.width;
        EXPECT_TRUE(Near(At(window, 420, 239), ReferenceRgb(kRed), kTolerance)) << c.width;
    }
}

TEST_F(DirectDrawDisplay, OddSizesAndPicturesLargerThanTheSurfaceInEveryMode) {
    struct Mode {
        bool refuseFourcc;
        int depth;
    };
    for (Mode mode : {Mode{false, 32}, Mode{true, 32}, Mode{true, 24}}) {
        qk::SetDisplayRefusesFourcc(mode.refuseFourcc);
        qk::SetDisplayDepth(mode.depth);
        const HWND window = Window(63, 47);
        CDirectDraw display;
        ASSERT_EQ(display.Init(window, 63, 47), 0);
        // Odd size: the chroma planes lie at w*h and w*h + (w/2)*(h/2).
        const auto odd = UniformPicture(63, 47, kBlue);
        display.ShowFrame(odd.data(), 63, 47);
        ExpectEverywhere(window, 62, 46, ReferenceRgb(kBlue));
        // A larger picture: only what the surface holds is copied (the top-left part).
        const auto large = QuadrantPicture(200, 160);
        display.ShowFrame(large.data(), 200, 160);
        ExpectEverywhere(window, 62, 46, ReferenceRgb(kRed));
    }
}

TEST_F(DirectDrawDisplay, InitFailingAtEachStep) {
    struct Case {
        qk::DisplayCall call;
        int skip, times, result;
        bool shownNext;  // does the next ShowFrame (faults gone) show the picture?
    };
    const Case cases[] = {
        {qk::DisplayCall::CreateDevice, 0, 1, -1, true},
        {qk::DisplayCall::CooperativeLevel, 0, 1, -2, true},
        {qk::DisplayCall::PrimarySurface, 0, 1, -3, true},
        {qk::DisplayCall::CreateClipper, 0, 1, -4, true},
        {qk::DisplayCall::ClipperWindow, 0, 1, -5, true},
        {qk::DisplayCall::SetClipper, 0, 1, -6, true},
        // No back buffer: Init succeeds and pictures go straight to the window.
        {qk::DisplayCall::OffscreenSurface, 0, 1, 0, true},
        // No video surface (YV12, RGB, RGB in system memory): only the back buffer shows.
        {qk::DisplayCall::OffscreenSurface, 1, 3, -7, false},
    };
    const auto picture = UniformPicture(64, 48, kWhite);
    for (const Case &c : cases) {
        qk::ResetDisplaySwitches();
        qk::FailDisplayCall(c.call, c.times, c.skip);
        const HWND window = Window(64, 48);
        CDirectDraw display;
        DrawRecord record;
        display.SetDrawCallback(PaintSquare, &record);
        EXPECT_EQ(display.Init(window, 64, 48), c.result) << int(c.call);
        qk::ResetDisplaySwitches();
        display.ShowFrame(picture.data(), 64, 48);
        const Rgb middle = At(window, 40, 30);
        if (c.shownNext)
            EXPECT_TRUE(Near(middle, ReferenceRgb(kWhite), kTolerance))
                << int(c.call) << " " << c.result;
        else
            EXPECT_TRUE(Near(middle, Rgb{0, 0, 0}, 0)) << int(c.call) << " " << c.result;
        // The host draws whenever there is a back buffer.
        EXPECT_EQ(record.calls, c.skip == 0 && c.call == qk::DisplayCall::OffscreenSurface ? 0 : 1)
            << int(c.call);
    }
}

TEST_F(DirectDrawDisplay, BackBufferRetriedInSystemMemoryWithoutDisplayHardware) {
    qk::FailDisplayCall(qk::DisplayCall::OffscreenSurface, 1, 0, DDERR_NODIRECTDRAWHW);
    CDirectDraw display;
    ASSERT_EQ(display.Init(Window(32, 32), 16, 16), 0);
    EXPECT_TRUE(display.HasBackBuffer());
}

TEST_F(DirectDrawDisplay, LostSurfacesRebuildTheDisplayOnTheNextPicture) {
    const HWND window = Window(64, 48);
    CDirectDraw display;
    ASSERT_EQ(display.Init(window, 64, 48), 0);
    DrawRecord record;
    display.SetDrawCallback(PaintSquare, &record);
    const RECT zoom{32, 24, 64, 48};
    display.SetShowRect(&zoom);
    const auto quadrants = QuadrantPicture(64, 48);
    display.ShowFrame(quadrants.data(), 64, 48);
    // The zoomed part only (away from the host's square).
    for (auto [x, y] : {std::pair{40, 5}, {60, 40}, {5, 40}})
        EXPECT_TRUE(Near(At(window, x, y), ReferenceRgb(kWhite), kTolerance));

    qk::LoseDisplaySurfaces();
    qk::AnswerStillDrawing(3);  // transient answers on the way are retried
    const auto blue = UniformPicture(64, 48, kBlue);
    display.ShowFrame(blue.data(), 64, 48);
    EXPECT_FALSE(display.HasPrimary());  // closed by the lost surface; the picture is not shown
    EXPECT_TRUE(Near(At(window, 40, 40), ReferenceRgb(kWhite), kTolerance));

    display.ShowFrame(quadrants.data(), 64, 48);
    EXPECT_TRUE(display.HasPrimary());
    EXPECT_TRUE(SameRect(display.ShowRect(), RECT{0, 0, 64, 48}));
    ExpectQuadrants(window, 64, 48);  // the zoom is gone with the old surfaces
    EXPECT_EQ(record.calls, 2);
}

TEST_F(DirectDrawDisplay, InvisibleWindowChangesNothing) {
    const HWND window = Window(64, 48);
    qk::ShowMemoryWindow(window, false);
    qk::FailDisplayCall(qk::DisplayCall::CreateDevice, 1);
    CDirectDraw display;
    EXPECT_EQ(display.Init(window, 64, 48), -1);
    DrawRecord record;
    display.SetDrawCallback(PaintSquare, &record);
    const auto picture = UniformPicture(64, 48, kWhite);
    display.ShowFrame(picture.data(), 64, 48);
    EXPECT_FALSE(display.HasPrimary());  // not even initialised again
    EXPECT_EQ(record.calls, 0);
    EXPECT_EQ(qk::MemoryWindowDrawCount(window), 0);
}

TEST_F(DirectDrawDisplay, EmptyWindowHasNoBackBufferAndAResizeMakesOne) {
    const HWND window = Window(0, 48);
    CDirectDraw display;
    ASSERT_EQ(display.Init(window, 64, 48), 0);
    EXPECT_FALSE(display.HasBackBuffer());
    DrawRecord record;
    display.SetDrawCallback(PaintSquare, &record);
    const auto picture = QuadrantPicture(64, 48);
    display.ShowFrame(picture.data(), 64, 48);
    EXPECT_FALSE(display.HasBackBuffer());
    EXPECT_EQ(record.calls, 0);

    qk::ResizeMemoryWindow(window, 100, 80);
    display.ShowFrame(picture.data(), 64, 48);
    EXPECT_TRUE(display.HasBackBuffer());
    ExpectQuadrants(window, 100, 80);
    qk::ResizeMemoryWindow(window, 200, 50);
    display.ShowFrame(picture.data(), 64, 48);
    ExpectQuadrants(window, 200, 50);
    EXPECT_EQ(record.seen.width, 200);
    EXPECT_EQ(record.seen.height, 50);

    // Emptied, then back at the size it had: the back buffer is made again.
    qk::ResizeMemoryWindow(window, 0, 50);
    display.ShowFrame(picture.data(), 64, 48);
    EXPECT_FALSE(display.HasBackBuffer());
    qk::ResizeMemoryWindow(window, 200, 50);
    display.ShowFrame(picture.data(), 64, 48);
    EXPECT_TRUE(display.HasBackBuffer());
    ExpectQuadrants(window, 200, 50);
}

TEST_F(DirectDrawDisplay, ShowRectIsClampedAndZooms) {
    CDirectDraw large;
    ASSERT_EQ(large.Init(Window(64, 48), 704, 576), 0);
    const RECT outside{-10, -10, 5000, 5000};
    EXPECT_EQ(large.SetShowRect(&outside), 0);
    EXPECT_TRUE(SameRect(large.ShowRect(), RECT{0, 0, 704, 576}));

    const HWND window = Window(64, 48);
    CDirectDraw display;
    ASSERT_EQ(display.Init(window, 64, 48), 0);
    const auto picture = QuadrantPicture(64, 48);
    const RECT topRight{32, 0, 64, 24};
    display.SetShowRect(&topRight);
    display.ShowFrame(picture.data(), 64, 48);
    ExpectEverywhere(window, 64, 48, ReferenceRgb(kGreen));
    EXPECT_EQ(display.SetShowRect(nullptr), 0);
    display.ShowFrame(picture.data(), 64, 48);
    ExpectQuadrants(window, 64, 48);
}

// A show rectangle that holds no pixel of the picture (empty, inverted, or wholly outside it
// once cut) shows none of it: black under the host's drawing, never the picture shown before,
// on a YV12 display and on the RGB fallback alike; NULL then shows the whole picture again.
TEST_F(DirectDrawDisplay, ShowRectWithoutPixelsShowsBlackUnderTheHostsDrawing) {
    const RECT noPixels[] = {
        {10, 10, 10, 30},    // no width
        {10, 20, 40, 20},    // no height
        {40, 30, 10, 5},     // inverted
        {100, 0, 200, 48},   // right of the picture: cut to (100, 0, 64, 48)
        {-20, -20, -5, -5},  // above and left of it: cut to (0, 0, -5, -5)
    };
    const auto quadrants = QuadrantPicture(64, 48);
    for (bool refuseFourcc : {false, true}) {
        for (const RECT &rect : noPixels) {
            SCOPED_TRACE(::testing::Message()
                         << (refuseFourcc ? "RGB " : "YV12 ") << rect.left << "," << rect.top << ","
                         << rect.right << "," << rect.bottom);
            qk::SetDisplayRefusesFourcc(refuseFourcc);
            const HWND window = Window(64, 48);
            CDirectDraw display;
            ASSERT_EQ(display.Init(window, 64, 48), 0);
            ASSERT_EQ(display.Yv12Mode(), !refuseFourcc);
            DrawRecord record;
            display.SetDrawCallback(PaintSquare, &record);
            display.ShowFrame(quadrants.data(), 64, 48);
            EXPECT_EQ(display.SetShowRect(&rect), 0);
            display.ShowFrame(quadrants.data(), 64, 48);
            EXPECT_EQ(record.calls, 2);
            for (int y = 0; y < 48; ++y)
                for (int x = 0; x < 64; ++x) {
                    const bool square = x >= 2 && x < 10 && y >= 2 && y < 10;
                    ASSERT_EQ(qk::MemoryWindowPixel(window, x, y), square ? 0xFF00FFu : 0u)
                        << x << "," << y;
                }
            EXPECT_EQ(display.SetShowRect(nullptr), 0);
            display.ShowFrame(quadrants.data(), 64, 48);
            ExpectQuadrants(window, 64, 48);
        }
    }
}

// A picture whose planes can be stretched as they lie shows exactly as the same picture copied
// through the video surface, enlarged, at its size, shrunk or zoomed; so does the picture given
// as three planes of their own (a decoder's frame); a redraw, without the picture or with it,
// shows it again.
TEST_F(DirectDrawDisplay, PictureStretchedFromItsPlanesEqualsTheCopiedOne) {
    struct Case {
        int width, height, windowWidth, windowHeight;
        RECT zoom;
    };
    const RECT whole{0, 0, 0, 0};
    const Case cases[] = {
        {64, 48, 160, 120, whole},
        {64, 48, 64, 48, whole},
        {432, 240, 200, 100, whole},  // shown 424 wide from rows 432 bytes apart
        {90, 50, 37, 29, RECT{5, 3, 41, 37}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " in " << c.windowWidth
                                          << "x" << c.windowHeight);
        const auto picture = NoisePicture(c.width, c.height);
        const HWND direct = Window(c.windowWidth, c.windowHeight);
        const HWND copied = Window(c.windowWidth, c.windowHeight);
        CDirectDraw fromPlanes, throughCopy;
        ASSERT_EQ(fromPlanes.Init(direct, c.width, c.height), 0);
        ASSERT_EQ(throughCopy.Init(copied, c.width, c.height), 0);
        if (c.zoom.right > 0) {
            fromPlanes.SetShowRect(&c.zoom);
            throughCopy.SetShowRect(&c.zoom);
        }
        fromPlanes.ShowFrame(picture.data(), c.width, c.height);
        EXPECT_TRUE(fromPlanes.VideoSurfaceStale());
        // The same pixels with chroma rows not half the luma rows apart must be copied.
        const int lumaStride = c.width + 32, chromaStride = c.width / 2 + 8;
        const auto padded = Restrided(picture, c.width, c.height, lumaStride, chromaStride);
        throughCopy.ShowYV12(padded.data(), CDirectDraw::DisplayedWidth(c.width), c.height,
                             lumaStride, chromaStride);
        EXPECT_FALSE(throughCopy.VideoSurfaceStale());
        throughCopy.ShowFrame(nullptr, 0, 0);  // presents the back buffer

        const auto shown = WindowPixels(direct, c.windowWidth, c.windowHeight);
        EXPECT_NE(std::count(shown.begin(), shown.end(), shown[0]), ptrdiff_t(shown.size()));
        EXPECT_TRUE(
            SamePixels(shown, WindowPixels(copied, c.windowWidth, c.windowHeight), c.windowWidth));
        const HWND separate = Window(c.windowWidth, c.windowHeight);
        CDirectDraw fromSeparatePlanes;
        ASSERT_EQ(fromSeparatePlanes.Init(separate, c.width, c.height), 0);
        if (c.zoom.right > 0)
            fromSeparatePlanes.SetShowRect(&c.zoom);
        const uint8_t *v = padded.data() + size_t(lumaStride) * c.height;
        const uint8_t *planes[3] = {padded.data(), v + size_t(chromaStride) * (c.height / 2), v};
        const int strides[3] = {lumaStride, chromaStride, chromaStride};
        fromSeparatePlanes.ShowPicture(planes, strides, c.width, c.height);
        EXPECT_TRUE(fromSeparatePlanes.VideoSurfaceStale());
        EXPECT_TRUE(SamePixels(shown, WindowPixels(separate, c.windowWidth, c.windowHeight),
                               c.windowWidth));
        fromPlanes.ShowFrame(nullptr, 0, 0);
        EXPECT_TRUE(
            SamePixels(WindowPixels(direct, c.windowWidth, c.windowHeight), shown, c.windowWidth));
        fromPlanes.ShowFrame(picture.data(), c.width, c.height);
        EXPECT_TRUE(
            SamePixels(WindowPixels(direct, c.windowWidth, c.windowHeight), shown, c.windowWidth));
    }
}

// The display says how it stretched the last whole picture; a picture stretched so beforehand
// is shown in place of its own stretch (here red where the picture itself is white), and only
// while the display still stretches so: not of other sizes, not while a part of the picture is
// shown, not on a window whose width is no whole number of 16-pixel blocks.
TEST_F(DirectDrawDisplay, APictureStretchedBeforehandIsShownWhereTheDisplayStretchesSo) {
    constexpr int kWidth = 256, kHeight = 192;
    const auto picture = UniformPicture(kWidth, kHeight, kWhite);
    const Yv12Layout layout(kWidth, kHeight);
    const uint8_t *planes[3] = {layout.Y(picture.data()), layout.U(picture.data()),
                                layout.V(picture.data())};
    const int strides[3] = {kWidth, layout.ChromaWidth(), layout.ChromaWidth()};
    const auto red = UniformPicture(64, 48, kRed);
    const Yv12Layout small(64, 48);
    StretchedPlanes stretched{{small.Y(red.data()), small.U(red.data()), small.V(red.data())},
                              {64, 32, 32},
                              StretchSizes{kWidth, kHeight, 64, 48}};

    const HWND window = Window(64, 48);
    CDirectDraw display;
    ASSERT_EQ(display.Init(window, kWidth, kHeight), 0);
    EXPECT_EQ(display.LastStretch(), StretchSizes{});
    display.ShowPicture(planes, strides, kWidth, kHeight);
    EXPECT_EQ(display.LastStretch(), (StretchSizes{kWidth, kHeight, 64, 48}));
    ExpectEverywhere(window, 64, 48, ReferenceRgb(kWhite));
    display.ShowPicture(planes, strides, kWidth, kHeight, &stretched);
    ExpectEverywhere(window, 64, 48, ReferenceRgb(kRed));

    StretchedPlanes otherSize = stretched;
    otherSize.sizes = StretchSizes{kWidth, kHeight, 32, 48};
    display.ShowPicture(planes, strides, kWidth, kHeight, &otherSize);
    ExpectEverywhere(window, 64, 48, ReferenceRgb(kWhite));

    const RECT part{0, 0, kWidth / 2, kHeight / 2};
    display.SetShowRect(&part);
    display.ShowPicture(planes, strides, kWidth, kHeight, &stretched);
    EXPECT_EQ(display.LastStretch(), StretchSizes{});
    ExpectEverywhere(window, 64, 48, ReferenceRgb(kWhite));

    const HWND narrow = Window(60, 48);
    CDirectDraw other;
    ASSERT_EQ(other.Init(narrow, kWidth, kHeight), 0);
    other.ShowPicture(planes, strides, kWidth, kHeight);
    EXPECT_EQ(other.LastStretch(), StretchSizes{});
}

// After a picture went onto the back buffer from its own planes, the video surface holds an
// older one: a display left without a back buffer must not present that in its place.
TEST_F(DirectDrawDisplay, OlderPictureInTheVideoSurfaceIsNeverPresented) {
    const HWND window = Window(64, 48);
    CDirectDraw display;
    ASSERT_EQ(display.Init(window, 64, 48), 0);
    const auto red = Restrided(UniformPicture(64, 48, kRed), 64, 48, 96, 40);
    display.ShowYV12(red.data(), 64, 48, 96, 40);  // copied into the video surface
    const auto quadrants = QuadrantPicture(64, 48);
    display.ShowFrame(quadrants.data(), 64, 48);
    ExpectQuadrants(window, 64, 48);

    // The window grows and no back buffer can be made at its new size.
    qk::ResizeMemoryWindow(window, 100, 80);
    qk::FailDisplayCall(qk::DisplayCall::OffscreenSurface, 1);
    const int draws = qk::MemoryWindowDrawCount(window);
    display.ShowFrame(nullptr, 0, 0);
    EXPECT_FALSE(display.HasBackBuffer());
    EXPECT_EQ(qk::MemoryWindowDrawCount(window), draws);
    EXPECT_TRUE(Near(At(window, 10, 10), Rgb{0, 0, 0}, 0));

    // The next picture goes through the video surface, which the window then shows.
    display.ShowFrame(quadrants.data(), 64, 48);
    EXPECT_FALSE(display.VideoSurfaceStale());
    ExpectQuadrants(window, 100, 80);
}

// The picture is read where it lies and not a byte past its end, which here is followed by an
// inaccessible page, whatever the sizes of picture and window.
TEST_F(DirectDrawDisplay, PictureIsNeverReadPastItsEnd) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    struct Size {
        int width, height;
    };
    for (Size picture : {Size{64, 48}, Size{90, 50}, Size{432, 240}, Size{1920, 1080}}) {
        const size_t bytes = Yv12Layout(picture.width, picture.height).BufferSize();
        const size_t mapped = (bytes + page - 1) / page * page + page;
        void *memory =
            mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(memory, MAP_FAILED);
        auto *guard = static_cast<uint8_t *>(memory) + mapped - page;
        ASSERT_EQ(mprotect(guard, page, PROT_NONE), 0);
        uint8_t *data = guard - bytes;
        const auto noise = NoisePicture(picture.width, picture.height);
        std::memcpy(data, noise.data(), bytes);
        for (Size window : {picture, Size{picture.width / 2 + 1, picture.height / 3},
                            Size{2 * picture.width + 3, 2 * picture.height + 1}}) {
            CDirectDraw display;
            ASSERT_EQ(
                display.Init(Window(window.width, window.height), picture.width, picture.height),
                0);
            display.ShowFrame(data, picture.width, picture.height);
            EXPECT_TRUE(display.VideoSurfaceStale()) << picture.width << " in " << window.width;
        }
        munmap(memory, mapped);
    }
}

TEST_F(DirectDrawDisplay, ClearBlackensTheWindowAndRebuildsOnceWhenLost) {
    const HWND window = Window(64, 48);
    CDirectDraw display;
    display.Clear();  // closed: nothing happens
    ASSERT_EQ(display.Init(window, 64, 48), 0);
    const auto picture = UniformPicture(64, 48, kWhite);
    display.ShowFrame(picture.data(), 64, 48);
    display.Clear();
    ExpectEverywhere(window, 64, 48, Rgb{0, 0, 0});

    display.ShowFrame(picture.data(), 64, 48);
    qk::LoseDisplaySurfaces();
    display.Clear();  // one rebuild, then the fills of the new surfaces
    EXPECT_TRUE(display.HasPrimary());
    ExpectEverywhere(window, 64, 48, Rgb{0, 0, 0});

    // Surfaces that keep being lost: Clear still returns.
    qk::SetDisplaySurfacesAlwaysLost(true);
    display.Clear();
    qk::SetDisplaySurfacesAlwaysLost(false);
    display.ShowFrame(picture.data(), 64, 48);
    display.ShowFrame(picture.data(), 64, 48);
    EXPECT_TRUE(Near(At(window, 30, 30), ReferenceRgb(kWhite), kTolerance));
}

TEST_F(DirectDrawDisplay, DestroyedWindowLosesTheSurfacesQuietly) {
    const HWND window = Window(64, 48);
    CDirectDraw display;
    ASSERT_EQ(display.Init(window, 64, 48), 0);
    const auto picture = UniformPicture(64, 48, kWhite);
    display.ShowFrame(picture.data(), 64, 48);
    qk::DestroyMemoryWindow(window);
    display.ShowFrame(picture.data(), 64, 48);
    display.Clear();
    EXPECT_EQ(display.Init(window, 64, 48), -2);
    display.ShowFrame(picture.data(), 64, 48);
}

// What a refresh reports: whether the last picture reached the window.
TEST_F(DirectDrawDisplay, ShownInWindowTellsWhetherThePictureReachedTheWindow) {
    const HWND window = Window(64, 48);
    CDirectDraw display;
    ASSERT_EQ(display.Init(window, 64, 48), 0);
    EXPECT_FALSE(display.ShownInWindow());
    const auto picture = UniformPicture(64, 48, kWhite);
    const auto showAndTell = [&] {
        display.ShowFrame(picture.data(), 64, 48);
        return display.ShownInWindow();
    };
    EXPECT_TRUE(showAndTell());
    qk::ShowMemoryWindow(window, false);
    EXPECT_FALSE(showAndTell());
    qk::ShowMemoryWindow(window, true);
    EXPECT_TRUE(showAndTell());
    qk::DestroyMemoryWindow(window);
    EXPECT_FALSE(showAndTell());

    CDirectDraw neverAWindow;
    EXPECT_LT(neverAWindow.Init(qk::kMemoryWindowIdBase + 0x0FFFFFFF, 64, 48), 0);
    neverAWindow.ShowFrame(picture.data(), 64, 48);
    EXPECT_FALSE(neverAWindow.ShownInWindow());
}

TEST(VideoRenderer, MakesADisplayUnlessTheModeSaysNone) {
    const HWND window = qk::CreateMemoryWindow(32, 32);
    EXPECT_EQ(CVideoRenderer::CreateDisplay(0, nullptr, window, 16, 16), -1);
    CVideoRenderer *renderer = nullptr;
    EXPECT_EQ(CVideoRenderer::CreateDisplay(0, &renderer, window, 16, 16), -1);  // empty cell
    CVideoRenderer::Create(&renderer);
    ASSERT_NE(renderer, nullptr);
    for (DisplayMode mode : {1, 2}) {
        EXPECT_EQ(CVideoRenderer::CreateDisplay(mode, &renderer, window, 16, 16), -1);
        EXPECT_EQ(renderer->display, nullptr);
    }
    for (DisplayMode mode : {0, 3}) {
        EXPECT_EQ(CVideoRenderer::CreateDisplay(mode, &renderer, window, 16, 16), 0);
        ASSERT_NE(renderer->display, nullptr);
        EXPECT_NE(dynamic_cast<CDirectDraw *>(renderer->display.get()), nullptr);
    }
    // A display whose Init failed stays installed.
    EXPECT_EQ(CVideoRenderer::CreateDisplay(0, &renderer, window, 0, 16), -7);
    EXPECT_NE(renderer->display, nullptr);
    renderer->Close();
    EXPECT_EQ(renderer->display, nullptr);
    delete renderer;
    qk::DestroyMemoryWindow(window);
}

// A picture given by its planes reaches ShowFrame as it lies when its planes are a Yv12
// picture's, else as a copy with the rows closed up and V before U; odd sizes too.
TEST(ZVDirectDisplay, ShowPictureHandsShowFrameAYv12Picture) {
    struct Recorder : CZVDirectDisplay {
        void ShowFrame(const Yv12Picture *picture, int width, int height) override {
            shown = picture;
            bytes.assign(picture, picture + Yv12Layout(width, height).BufferSize());
        }
        const Yv12Picture *shown = nullptr;
        std::vector<uint8_t> bytes;
    };
    for (const auto &[width, height] : {std::pair{16, 8}, std::pair{7, 5}}) {
        SCOPED_TRACE(::testing::Message() << width << "x" << height);
        const Yv12Layout layout(width, height);
        std::vector<uint8_t> picture(layout.BufferSize());
        for (size_t i = 0; i < picture.size(); ++i)
            picture[i] = uint8_t(i * 7 + 1);
        Recorder display;
        const uint8_t *asLaid[3] = {layout.Y(picture.data()), layout.U(picture.data()),
                                    layout.V(picture.data())};
        const int tight[3] = {width, layout.ChromaWidth(), layout.ChromaWidth()};
        display.ShowPicture(asLaid, tight, width, height);
        EXPECT_EQ(display.shown, picture.data());
        const int lumaStride = width + 5, chromaStride = layout.ChromaWidth() + 3;
        const auto padded = Restrided(picture, width, height, lumaStride, chromaStride);
        const uint8_t *v = padded.data() + size_t(lumaStride) * height;
        const uint8_t *planes[3] = {padded.data(), v + size_t(chromaStride) * (height / 2), v};
        const int strides[3] = {lumaStride, chromaStride, chromaStride};
        display.ShowPicture(planes, strides, width, height);
        EXPECT_NE(display.shown, picture.data());
        EXPECT_EQ(std::vector<uint8_t>(display.bytes.begin(),
                                       display.bytes.begin() +
                                           ptrdiff_t(layout.UOffset() + layout.ChromaSize())),
                  std::vector<uint8_t>(picture.begin(),
                                       picture.begin() +
                                           ptrdiff_t(layout.UOffset() + layout.ChromaSize())));
    }
}

TEST(ZVDirectDisplay, BaseDefaults) {
    CZVDirectDisplay base;
    EXPECT_EQ(base.Init(0, 1, 1), 0);
    EXPECT_EQ(base.SetShowRect(nullptr), -1);
    EXPECT_EQ(base.PrepareClear(), 0);
    EXPECT_EQ(base.SetDrawCallback(nullptr, nullptr), 0);
}

}  // namespace
