// The DirectDraw-shaped display layer: surfaces, Blt, device contexts, clipper, reference counts
// and the test switches, on in-memory windows.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/DirectDrawLayer.h"
#include "platform/MemoryWindows.h"
#include "platform/testing/DisplayTestSwitches.h"
#include "qk_display.h"

namespace {

// Gives each test a new device with the switches at their defaults. The vector owns one reference
// to each surface the helpers hand out, so a test uses those pointers without releasing them; a
// surface made directly must be added to it or released by the test.
class DisplayLayer : public ::testing::Test {
protected:
    void SetUp() override {
        // The switches live outside the device, so they are reset before the creation, which a
        // planned CreateDevice failure could otherwise refuse.
        qk::ResetDisplaySwitches();
        void *object = nullptr;
        ASSERT_EQ(DirectDrawCreateEx(nullptr, &object, IID_IDirectDraw7, nullptr), DD_OK);
        device_ = static_cast<IDirectDraw7 *>(object);
    }
    void TearDown() override {
        for (IDirectDrawSurface7 *surface : surfaces_)
            surface->Release();
        device_->Release();
        qk::ResetDisplaySwitches();
    }
    // Gives nullptr when the creation is refused, instead of failing the test, so a caller can
    // check the refusal itself. The fixture owns the surface.
    IDirectDrawSurface7 *Offscreen(int width, int height, bool yv12 = false) {
        DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof desc;
        // Without DDSD_PIXELFORMAT the surface takes the depth of the display, so an RGB surface
        // is asked for by leaving the format out.
        desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | (yv12 ? DDSD_PIXELFORMAT : 0);
        desc.dwWidth = DWORD(width);
        desc.dwHeight = DWORD(height);
        desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
        if (yv12) {
            desc.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
            desc.ddpfPixelFormat.dwFlags = DDPF_FOURCC | DDPF_YUV;
            desc.ddpfPixelFormat.dwFourCC = kFourccYv12;
        }
        IDirectDrawSurface7 *surface = nullptr;
        if (device_->CreateSurface(&desc, &surface, nullptr) != DD_OK)
            return nullptr;
        surfaces_.push_back(surface);
        return surface;
    }
    // Ties a primary surface to a window through a clipper, which is what lets a Blt to it find
    // the window; rectangles given to that Blt are in screen coordinates.
    IDirectDrawSurface7 *PrimaryOn(HWND window) {
        DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof desc;
        desc.dwFlags = DDSD_CAPS;
        desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
        IDirectDrawSurface7 *primary = nullptr;
        EXPECT_EQ(device_->CreateSurface(&desc, &primary, nullptr), DD_OK);
        IDirectDrawClipper *clipper = nullptr;
        EXPECT_EQ(device_->CreateClipper(0, &clipper, nullptr), DD_OK);
        EXPECT_EQ(clipper->SetHWnd(0, window), DD_OK);
        EXPECT_EQ(primary->SetClipper(clipper), DD_OK);
        // The primary holds its own reference to the clipper after SetClipper, so dropping this
        // one leaves the clipper attached.
        clipper->Release();
        surfaces_.push_back(primary);
        return primary;
    }
    // Leaves the surface locked: the caller reads lpSurface and lPitch from the result and must
    // call Unlock when it has finished with the pointer.
    static DDSURFACEDESC2 Locked(IDirectDrawSurface7 *surface) {
        DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof desc;
        EXPECT_EQ(surface->Lock(nullptr, &desc, DDLOCK_WAIT | DDLOCK_WRITEONLY, nullptr), DD_OK);
        return desc;
    }

    IDirectDraw7 *device_ = nullptr;
    std::vector<IDirectDrawSurface7 *> surfaces_;
};

TEST_F(DisplayLayer, RgbSurfacesTakeTheDisplayDepth) {
    for (int depth : {32, 24, 16}) {
        qk::SetDisplayDepth(depth);
        IDirectDrawSurface7 *surface = Offscreen(7, 3);
        ASSERT_NE(surface, nullptr);
        const DDSURFACEDESC2 desc = Locked(surface);
        EXPECT_EQ(desc.ddpfPixelFormat.dwRGBBitCount, DWORD(depth));
        // Integer division drops the row padding: 7 pixels of 3 bytes take 21, and a pitch of 24
        // still gives 24 / 7 = 3 bytes, times 8 = 24 bits. This works while the padding is under 7
        // bytes.
        EXPECT_EQ(DWORD(desc.lPitch) / desc.dwWidth * 8, DWORD(depth));
        EXPECT_EQ(surface->Unlock(nullptr), DD_OK);
        EXPECT_EQ(surface->Unlock(nullptr), DDERR_NOTLOCKED);
    }
}

TEST_F(DisplayLayer, Yv12SurfacesOrRefusedFourcc) {
    // Both sizes are odd so that the rounding of the halved chroma planes shows: 9 luma rows need
    // (9 + 1) / 2 = 5 chroma rows.
    IDirectDrawSurface7 *surface = Offscreen(35, 9, true);
    ASSERT_NE(surface, nullptr);
    const DDSURFACEDESC2 desc = Locked(surface);
    EXPECT_EQ(desc.ddpfPixelFormat.dwFourCC, kFourccYv12);
    const Yv12SurfacePlanes planes = LockedYv12Planes(desc);
    EXPECT_GE(planes.lumaPitch, 35);
    EXPECT_EQ(planes.chromaRows, 5);
    EXPECT_EQ(planes.v[0], 128);  // black when made
    EXPECT_EQ(planes.y[0], 0);
    surface->Unlock(nullptr);

    qk::SetDisplayRefusesFourcc(true);
    EXPECT_EQ(Offscreen(16, 16, true), nullptr);
    EXPECT_NE(Offscreen(16, 16), nullptr);
}

TEST_F(DisplayLayer, BltStretchesAndFills) {
    IDirectDrawSurface7 *source = Offscreen(2, 2);
    IDirectDrawSurface7 *target = Offscreen(4, 4);
    DDSURFACEDESC2 desc = Locked(source);
    const uint32_t colours[4] = {0x000000FF, 0x0000FF00, 0x00FF0000, 0x00FFFFFF};
    for (int i = 0; i < 4; ++i)
        std::memcpy(static_cast<uint8_t *>(desc.lpSurface) + (i / 2) * desc.lPitch + (i % 2) * 4,
                    &colours[i], 4);
    source->Unlock(nullptr);
    // Right and bottom are exclusive: this is the single white pixel, colour 3 above, which the
    // stretch must spread over all 16 target pixels with no neighbouring colour mixed in.
    const RECT bottomRight{1, 1, 2, 2};
    ASSERT_EQ(target->Blt(nullptr, source, &bottomRight, DDBLT_WAIT, nullptr), DD_OK);
    desc = Locked(target);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            uint32_t pixel;
            std::memcpy(&pixel, static_cast<uint8_t *>(desc.lpSurface) + y * desc.lPitch + x * 4,
                        4);
            EXPECT_EQ(pixel & 0xFFFFFF, 0xFFFFFFu);
        }
    target->Unlock(nullptr);
    DDBLTFX fx{sizeof(DDBLTFX), 0x00123456};
    const RECT corner{0, 0, 1, 1};
    ASSERT_EQ(target->Blt(&corner, nullptr, nullptr, DDBLT_COLORFILL, &fx), DD_OK);
    desc = Locked(target);
    uint32_t pixel;
    std::memcpy(&pixel, desc.lpSurface, 4);
    EXPECT_EQ(pixel, 0x00123456u);
    target->Unlock(nullptr);
}

TEST_F(DisplayLayer, DeviceContextIsBgrxOnEveryDepth) {
    qk::SetDisplayDepth(24);
    IDirectDrawSurface7 *surface = Offscreen(5, 2);
    HDC dc = nullptr;
    ASSERT_EQ(surface->GetDC(&dc), DD_OK);
    // In this layer a device context is a pointer to a DrawSurface, so a test can draw by writing
    // its pixels.
    auto *drawn = static_cast<DrawSurface *>(dc);
    EXPECT_EQ(drawn->size, sizeof(DrawSurface));
    EXPECT_EQ(drawn->format, QK_DRAW_SURFACE_BGRX);
    EXPECT_EQ(drawn->width, 5);
    EXPECT_EQ(drawn->height, 2);
    std::memcpy(drawn->pixels + drawn->stride + 4, "\x10\x20\xF0\x00", 4);  // B, G, R, X
    EXPECT_EQ(surface->ReleaseDC(dc), DD_OK);
    const DDSURFACEDESC2 desc = Locked(surface);
    // Pixel (1, 1) was four bytes along its row in the device context and is three along here,
    // since the surface has no fourth byte; the conversion also turned the colour order round.
    const uint8_t *pixel = static_cast<uint8_t *>(desc.lpSurface) + desc.lPitch + 3;
    EXPECT_EQ(pixel[0], 0xF0);  // R, G, B on a 24-bit surface
    EXPECT_EQ(pixel[1], 0x20);
    EXPECT_EQ(pixel[2], 0x10);
    surface->Unlock(nullptr);
    EXPECT_EQ(Offscreen(4, 4, true)->GetDC(&dc), DDERR_CANTCREATEDC);
}

TEST_F(DisplayLayer, StillDrawingAndLostSurfaces) {
    IDirectDrawSurface7 *surface = Offscreen(4, 4);
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    // The count is shared by the calls: Lock uses up the first answer, Blt the second, and the
    // next Lock works. The WAIT flags do not hide the answer.
    qk::AnswerStillDrawing(2);
    EXPECT_EQ(surface->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr), DDERR_WASSTILLDRAWING);
    EXPECT_EQ(surface->Blt(nullptr, surface, nullptr, DDBLT_WAIT, nullptr), DDERR_WASSTILLDRAWING);
    EXPECT_EQ(surface->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr), DD_OK);
    surface->Unlock(nullptr);

    // Only surfaces that exist now are lost. The one made afterwards can be filled, and its Blt
    // from the old surface fails because of the source alone.
    qk::LoseDisplaySurfaces();
    HDC dc;
    EXPECT_EQ(surface->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr), DDERR_SURFACELOST);
    EXPECT_EQ(surface->GetDC(&dc), DDERR_SURFACELOST);
    IDirectDrawSurface7 *fresh = Offscreen(4, 4);
    EXPECT_EQ(fresh->Blt(nullptr, surface, nullptr, DDBLT_WAIT, nullptr), DDERR_SURFACELOST);
    DDBLTFX fx{sizeof(DDBLTFX), 0};
    EXPECT_EQ(fresh->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DD_OK);
}

TEST_F(DisplayLayer, PrimaryDrawsIntoItsWindowUntilTheWindowIsGone) {
    const HWND window = qk::CreateMemoryWindow(8, 6, 100, 200);
    IDirectDrawSurface7 *primary = PrimaryOn(window);
    IDirectDrawSurface7 *image = Offscreen(8, 6);
    DDBLTFX fx{sizeof(DDBLTFX), 0x00ABCDEF};
    image->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx);
    // Less the window's origin (100, 200) this is {4, 3, 8, 6}, so the whole image is shrunk to
    // 4x3 there. Pixel (5, 4) is inside and (3, 2) is just outside the corner.
    const RECT screen{104, 203, 108, 206};  // the window's bottom-right quarter, on screen
    ASSERT_EQ(primary->Blt(&screen, image, nullptr, DDBLT_WAIT, nullptr), DD_OK);
    EXPECT_EQ(qk::MemoryWindowPixel(window, 5, 4), 0xABCDEFu);
    EXPECT_EQ(qk::MemoryWindowPixel(window, 3, 2), 0u);

    qk::DestroyMemoryWindow(window);
    EXPECT_EQ(primary->Blt(nullptr, image, nullptr, DDBLT_WAIT, nullptr), DDERR_SURFACELOST);
    IDirectDrawClipper *clipper = nullptr;
    ASSERT_EQ(device_->CreateClipper(0, &clipper, nullptr), DD_OK);
    EXPECT_EQ(clipper->SetHWnd(0, window), DDERR_INVALIDPARAMS);
    clipper->Release();
    EXPECT_EQ(PrimaryOn(qk::CreateMemoryWindow(2, 2)) != nullptr, true);
}

// Presents a whole image, then writes to that image in three ways, by whole fill, part fill and
// Lock, and checks that the window shows none of them until the next present. Each kind of write
// must therefore part the image from what the window holds.
TEST_F(DisplayLayer, WholeWindowPresentsAreHeldNotCopiedAndLaterWritesDoNotShow) {
    const HWND window = qk::CreateMemoryWindow(8, 6);
    IDirectDrawSurface7 *primary = PrimaryOn(window);
    IDirectDrawSurface7 *image = Offscreen(8, 6);
    auto fill = [&](uint32_t colour, const RECT *rect) {
        DDBLTFX fx{sizeof(DDBLTFX), colour};
        ASSERT_EQ(image->Blt(rect, nullptr, nullptr, DDBLT_COLORFILL, &fx), DD_OK);
    };
    fill(0x111111, nullptr);
    ASSERT_EQ(primary->Blt(nullptr, image, nullptr, DDBLT_WAIT, nullptr), DD_OK);
    fill(0x222222, nullptr);  // the whole surface
    const RECT corner{0, 0, 1, 1};
    fill(0x333333, &corner);  // a part of it
    DDSURFACEDESC2 desc = Locked(image);
    const uint32_t grey = 0x444444;
    std::memcpy(static_cast<uint8_t *>(desc.lpSurface) + 4, &grey, 4);
    image->Unlock(nullptr);
    EXPECT_EQ(qk::MemoryWindowPixel(window, 0, 0), 0x111111u);  // the window keeps what it showed
    EXPECT_EQ(qk::MemoryWindowPixel(window, 1, 0), 0x111111u);

    ASSERT_EQ(primary->Blt(nullptr, image, nullptr, DDBLT_WAIT, nullptr), DD_OK);
    EXPECT_EQ(qk::MemoryWindowPixel(window, 0, 0), 0x333333u);
    EXPECT_EQ(qk::MemoryWindowPixel(window, 1, 0), 0x444444u);
    EXPECT_EQ(qk::MemoryWindowPixel(window, 7, 5), 0x222222u);
    // A present onto part of the window draws over what it holds.
    fill(0x555555, nullptr);
    const RECT quarter{0, 0, 4, 3};
    ASSERT_EQ(primary->Blt(&quarter, image, nullptr, DDBLT_WAIT, nullptr), DD_OK);
    EXPECT_EQ(qk::MemoryWindowPixel(window, 1, 1), 0x555555u);
    EXPECT_EQ(qk::MemoryWindowPixel(window, 7, 5), 0x222222u);
    // Two whole presents and one partial one; fills and locks of the image do not count as drawing
    // to the window.
    EXPECT_EQ(qk::MemoryWindowDrawCount(window), 3);
    qk::DestroyMemoryWindow(window);
}

// A surface over the caller's memory (DDSD_LPSURFACE) reads and writes that memory in place; a
// window shows a copy of it, never the memory itself.
TEST_F(DisplayLayer, SurfacesOverTheCallersMemory) {
    // Returns the result and not the surface, so that refusals can be compared; after DD_OK the
    // new surface is the last in surfaces_.
    auto overMemory = [&](void *memory, int width, int height, int pitch, bool yv12,
                          DWORD flags = DDSD_LPSURFACE | DDSD_PITCH) {
        DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof desc;
        desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | flags | (yv12 ? DDSD_PIXELFORMAT : 0);
        desc.dwWidth = DWORD(width);
        desc.dwHeight = DWORD(height);
        desc.lPitch = pitch;
        desc.lpSurface = memory;
        desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
        if (yv12)
            desc.ddpfPixelFormat = DDPIXELFORMAT{
                sizeof(DDPIXELFORMAT), DDPF_FOURCC | DDPF_YUV, kFourccYv12, 12, 0, 0, 0, 0};
        IDirectDrawSurface7 *surface = nullptr;
        const HRESULT result = device_->CreateSurface(&desc, &surface, nullptr);
        if (result == DD_OK)
            surfaces_.push_back(surface);
        return result;
    };
    // The vector ends with the test body, before TearDown releases the surfaces over it, so that
    // release must not touch the memory.
    std::vector<uint32_t> memory(8 * 6, 0x00010203);
    // The pitch value is filled in but DDSD_PITCH is not set, and caller memory without a stated
    // pitch is refused.
    EXPECT_EQ(overMemory(memory.data(), 8, 6, 32, false, DDSD_LPSURFACE), DDERR_INVALIDPARAMS);
    EXPECT_EQ(overMemory(nullptr, 8, 6, 32, false), DDERR_INVALIDPARAMS);
    EXPECT_EQ(overMemory(memory.data(), 8, 6, 28, false), DDERR_INVALIDPARAMS);
    EXPECT_EQ(overMemory(memory.data(), 7, 6, 7, true), DDERR_INVALIDPARAMS);  // chroma rows of 3
    // Width 7 needs chroma rows of 4 bytes, and a pitch of 8 halves to 4. The picture takes 8 * 6
    // + 2 * 4 * 3 = 72 bytes of the 192 there.
    EXPECT_EQ(overMemory(memory.data(), 7, 6, 8, true), DD_OK);

    ASSERT_EQ(overMemory(memory.data(), 8, 6, 32, false), DD_OK);
    IDirectDrawSurface7 *image = surfaces_.back();
    const DDSURFACEDESC2 locked = Locked(image);
    EXPECT_EQ(locked.lpSurface, memory.data());
    EXPECT_EQ(locked.lPitch, 32);
    image->Unlock(nullptr);
    const RECT corner{0, 0, 1, 1};
    DDBLTFX fx{sizeof(DDBLTFX), 0x00ABCDEF};
    ASSERT_EQ(image->Blt(&corner, nullptr, nullptr, DDBLT_COLORFILL, &fx), DD_OK);
    EXPECT_EQ(memory[0], 0x00ABCDEFu);
    EXPECT_EQ(memory[1], 0x00010203u);

    const HWND window = qk::CreateMemoryWindow(8, 6);
    ASSERT_EQ(PrimaryOn(window)->Blt(nullptr, image, nullptr, DDBLT_WAIT, nullptr), DD_OK);
    EXPECT_EQ(qk::MemoryWindowPixel(window, 0, 0), 0xABCDEFu);
    // Assigning the same size keeps the vector's storage, so the surface still points at it, and
    // the window would show white here if it read the memory.
    memory.assign(memory.size(), 0x00FFFFFF);  // the caller's next use of its memory
    EXPECT_EQ(qk::MemoryWindowPixel(window, 0, 0), 0xABCDEFu);
    EXPECT_EQ(qk::MemoryWindowPixel(window, 7, 5), 0x010203u);
    qk::DestroyMemoryWindow(window);
}

TEST_F(DisplayLayer, PrimaryWithoutClipperHasNoWindow) {
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS;
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    IDirectDrawSurface7 *primary = nullptr;
    ASSERT_EQ(device_->CreateSurface(&desc, &primary, nullptr), DD_OK);
    surfaces_.push_back(primary);
    EXPECT_EQ(primary->Blt(nullptr, Offscreen(2, 2), nullptr, DDBLT_WAIT, nullptr),
              DDERR_NOCLIPPERATTACHED);
}

TEST_F(DisplayLayer, ReferencesTakenAndDroppedOnSeveralThreadsAreAllCounted) {
    IDirectDrawClipper *clipper = nullptr;
    ASSERT_EQ(device_->CreateClipper(0, &clipper, nullptr), DD_OK);
    IDirectDrawSurface7 *surface = Offscreen(4, 4);
    ASSERT_NE(surface, nullptr);
    auto countOnThreads = [](auto *object) {
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([object, &go] {
                while (!go)
                    std::this_thread::yield();
                // Each thread takes all its references before dropping any, so the count stays
                // above zero and can peak at 80001; a lost update would shift the count read at
                // the end.
                for (int i = 0; i < 20000; ++i)
                    object->AddRef();
                for (int i = 0; i < 20000; ++i)
                    object->Release();
            });
        go = true;
        for (auto &thread : threads)
            thread.join();
        // Back at the one reference held before.
        EXPECT_EQ(object->AddRef(), 2u);
        EXPECT_EQ(object->Release(), 1u);
    };
    // The surface and the clipper already exist, yet the device must still count one reference:
    // neither adds to it.
    countOnThreads(device_);
    countOnThreads(surface);
    countOnThreads(clipper);
    EXPECT_EQ(clipper->Release(), 0u);
}

TEST(DisplayLayerSwitches, PlannedFailuresSkipThenFailThenStop) {
    qk::ResetDisplaySwitches();
    // Two failures after one call that works: the creations below give success, failure, failure,
    // success.
    qk::FailDisplayCall(qk::DisplayCall::CreateDevice, 2, 1);
    void *object = nullptr;
    ASSERT_EQ(DirectDrawCreateEx(nullptr, &object, IID_IDirectDraw7, nullptr), DD_OK);
    static_cast<IDirectDraw7 *>(object)->Release();
    EXPECT_EQ(DirectDrawCreateEx(nullptr, &object, IID_IDirectDraw7, nullptr), DDERR_GENERIC);
    EXPECT_EQ(DirectDrawCreateEx(nullptr, &object, IID_IDirectDraw7, nullptr), DDERR_GENERIC);
    // The pointer still held the released device from the first call, so null here shows that a
    // failing creation clears it.
    EXPECT_EQ(object, nullptr);
    ASSERT_EQ(DirectDrawCreateEx(nullptr, &object, IID_IDirectDraw7, nullptr), DD_OK);
    static_cast<IDirectDraw7 *>(object)->Release();
    const GUID other{1, 2, 3, {}};
    EXPECT_EQ(DirectDrawCreateEx(&other, &object, IID_IDirectDraw7, nullptr), DDERR_INVALIDPARAMS);
}

TEST(MemoryWindows, MadeShownHiddenResizedAndRead) {
    const HWND window = qk::CreateMemoryWindow(3, 2, 10, 20);
    EXPECT_TRUE(qk::IsMemoryWindow(window));
    EXPECT_FALSE(qk::IsMemoryWindow(0x1200005));
    EXPECT_TRUE(IsWindowVisible(window));
    RECT rect;
    ASSERT_TRUE(GetWindowRect(window, &rect));
    EXPECT_EQ(rect.left, 10);
    EXPECT_EQ(rect.bottom, 22);
    qk::ShowMemoryWindow(window, false);
    EXPECT_FALSE(IsWindowVisible(window));
    // Hiding leaves the window in being: it can still be resized and measured.
    EXPECT_TRUE(qk::ResizeMemoryWindow(window, 5, 4));
    ASSERT_TRUE(GetWindowRect(window, &rect));
    EXPECT_EQ(rect.right - rect.left, 5);
    // (4, 3) is the last pixel of the new 5x4 size and nothing was drawn there; a place outside
    // reads as 0 too, so 0 alone does not tell the two apart.
    EXPECT_EQ(qk::MemoryWindowPixel(window, 4, 3), 0u);
    EXPECT_EQ(qk::MemoryWindowPixel(window, 5, 3), 0u);  // outside
    qk::DestroyMemoryWindow(window);
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_FALSE(GetWindowRect(window, &rect));
}

}  // namespace
