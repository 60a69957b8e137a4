// A small display layer with the shape of DirectDraw 7: a device, surfaces that live in memory,
// a clipper that binds the primary surface to a window, and the result codes that display code
// tests. Presenting onto the primary surface puts the image into the window: an X11 window
// (through XCB, with MIT-SHM where the server offers it) or an in-memory window
// (platform/MemoryWindows.h), each behind the window back end of platform/WindowBackend.h.
// Stretching and colour conversion inside Blt use libswscale.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/WindowTypes.h"

using DWORD = uint32_t;

constexpr HRESULT MakeDdResult(uint32_t code) { return HRESULT(0x88760000u | code); }

constexpr HRESULT DD_OK = 0;
constexpr HRESULT DDERR_GENERIC = HRESULT(0x80004005u);
constexpr HRESULT DDERR_UNSUPPORTED = HRESULT(0x80004001u);
constexpr HRESULT DDERR_OUTOFMEMORY = HRESULT(0x8007000Eu);
constexpr HRESULT DDERR_INVALIDPARAMS = HRESULT(0x80070057u);
constexpr HRESULT DDERR_INVALIDPIXELFORMAT = MakeDdResult(145);
constexpr HRESULT DDERR_SURFACELOST = MakeDdResult(450);      // 0x887601C2
constexpr HRESULT DDERR_WASSTILLDRAWING = MakeDdResult(540);  // 0x8876021C
constexpr HRESULT DDERR_NODIRECTDRAWHW = MakeDdResult(563);   // 0x88760233
constexpr HRESULT DDERR_NOCLIPPERATTACHED = MakeDdResult(578);
constexpr HRESULT DDERR_CANTCREATEDC = MakeDdResult(581);
constexpr HRESULT DDERR_NOTLOCKED = MakeDdResult(584);
constexpr HRESULT DDERR_SURFACEBUSY = MakeDdResult(430);

// Cooperative levels.
constexpr DWORD DDSCL_NORMAL = 0x8;
constexpr DWORD DDSCL_MULTITHREADED = 0x400;
// Which fields of a surface description are valid.
constexpr DWORD DDSD_CAPS = 0x1;
constexpr DWORD DDSD_HEIGHT = 0x2;
constexpr DWORD DDSD_WIDTH = 0x4;
constexpr DWORD DDSD_PITCH = 0x8;
constexpr DWORD DDSD_LPSURFACE = 0x800;
constexpr DWORD DDSD_PIXELFORMAT = 0x1000;
// Surface capabilities.
constexpr DWORD DDSCAPS_OFFSCREENPLAIN = 0x40;
constexpr DWORD DDSCAPS_PRIMARYSURFACE = 0x200;
constexpr DWORD DDSCAPS_SYSTEMMEMORY = 0x800;
// Pixel format flags.
constexpr DWORD DDPF_FOURCC = 0x4;
constexpr DWORD DDPF_RGB = 0x40;
constexpr DWORD DDPF_YUV = 0x200;
constexpr DWORD kFourccYv12 = 0x32315659;  // "YV12"
// Lock and Blt flags.
constexpr DWORD DDLOCK_WAIT = 0x1;
constexpr DWORD DDLOCK_WRITEONLY = 0x20;
constexpr DWORD DDBLT_COLORFILL = 0x400;
constexpr DWORD DDBLT_WAIT = 0x1000000;

struct GUID {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
using IID = GUID;
extern const IID IID_IDirectDraw7;

struct DDPIXELFORMAT {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwFourCC;
    DWORD dwRGBBitCount;
    DWORD dwRBitMask;
    DWORD dwGBitMask;
    DWORD dwBBitMask;
    DWORD dwRGBAlphaBitMask;
};

struct DDSCAPS2 {
    DWORD dwCaps;
    DWORD dwCaps2;
    DWORD dwCaps3;
    DWORD dwCaps4;
};

struct DDSURFACEDESC2 {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwHeight;
    DWORD dwWidth;
    int32_t lPitch;
    void *lpSurface;
    DDPIXELFORMAT ddpfPixelFormat;
    DDSCAPS2 ddsCaps;
};

// Where the planes of a locked YV12 surface lie: Y (dwHeight rows, lPitch bytes apart), then V,
// then U ((dwHeight + 1) / 2 rows each, lPitch / 2 bytes apart).
struct Yv12SurfacePlanes {
    uint8_t *y;
    uint8_t *v;
    uint8_t *u;
    int lumaPitch;
    int chromaPitch;
    int chromaRows;
};
inline Yv12SurfacePlanes LockedYv12Planes(const DDSURFACEDESC2 &desc) {
    auto *y = static_cast<uint8_t *>(desc.lpSurface);
    const int chromaPitch = desc.lPitch / 2;
    const int chromaRows = int(desc.dwHeight + 1) / 2;
    uint8_t *v = y + size_t(desc.lPitch) * desc.dwHeight;
    return {y,           v,           v + size_t(chromaPitch) * size_t(chromaRows),
            desc.lPitch, chromaPitch, chromaRows};
}

// The largest images of the layer. libswscale and the window back ends address the rows of an
// image as a 32-bit stride times a row number, so no image passes 2^30 bytes, half of what such
// an offset holds: an off-screen surface is at most kMaxSurfaceSide pixels a side (1 GiB at 4
// bytes a pixel), and a Blt onto a window draws at most kMaxImageBytes. A window may be larger
// (X allows 32767 x 32767, 4 GiB): a Blt onto more of it fails with DDERR_INVALIDPARAMS.
constexpr int kMaxSurfaceSide = 16384;
constexpr int64_t kMaxImageBytes = int64_t(1) << 30;

// A width x height image of 4 bytes a pixel (the display's format, and that of a window) stays
// within kMaxImageBytes.
constexpr bool FitsImageBound(int width, int height) {
    return int64_t(width) * int64_t(height) * 4 <= kMaxImageBytes;
}

struct DDBLTFX {
    DWORD dwSize;
    DWORD dwFillColor;
};

namespace qk {
class DisplayDevice;
class Surface;
class WindowBackend;
}  // namespace qk

class IDirectDrawClipper {
public:
    uint32_t AddRef();
    uint32_t Release();
    // Binds the clipper to a window; the window must exist.
    HRESULT SetHWnd(DWORD flags, HWND window);
    HWND Window() const { return window_; }
    // The back end of that window, chosen when it was bound.
    qk::WindowBackend *Backend() const { return backend_; }

private:
    friend class IDirectDraw7;
    IDirectDrawClipper() = default;
    ~IDirectDrawClipper() = default;
    std::atomic<uint32_t> references_{1};  // taken and dropped on any thread
    HWND window_ = 0;
    qk::WindowBackend *backend_ = nullptr;
};

class IDirectDrawSurface7 {
public:
    uint32_t AddRef();
    uint32_t Release();
    // Locks the whole surface (rect must be null): address, pitch and size in `desc`.
    HRESULT Lock(const RECT *rect, DDSURFACEDESC2 *desc, DWORD flags, void *event);
    HRESULT Unlock(const RECT *rect);
    // Copies (stretching and converting) `source` (its `sourceRect`, or all of it) onto this
    // surface's `destRect` (or all of it), or fills it with fx->dwFillColor (DDBLT_COLORFILL).
    // On the primary surface rectangles are screen coordinates and the result is drawn into
    // the clipper's window.
    HRESULT Blt(const RECT *destRect, IDirectDrawSurface7 *source, const RECT *sourceRect,
                DWORD flags, const DDBLTFX *fx);
    // A device context (a DrawSurface*) over the pixels of a 32-bit or 24-bit or 16-bit RGB
    // surface, always in B, G, R, X order; drawing lands in the surface at ReleaseDC.
    HRESULT GetDC(HDC *dc);
    HRESULT ReleaseDC(HDC dc);
    HRESULT SetClipper(IDirectDrawClipper *clipper);

private:
    friend class IDirectDraw7;
    explicit IDirectDrawSurface7(std::unique_ptr<qk::Surface> impl);
    ~IDirectDrawSurface7();
    std::atomic<uint32_t> references_{1};  // taken and dropped on any thread
    std::unique_ptr<qk::Surface> impl_;
};

class IDirectDraw7 {
public:
    uint32_t AddRef();
    uint32_t Release();
    HRESULT SetCooperativeLevel(HWND window, DWORD flags);
    // An off-screen surface with DDSD_LPSURFACE (and DDSD_PITCH) lies over the caller's memory
    // at lpSurface, lPitch bytes a row, without a copy: the caller keeps that memory alive while
    // the surface exists. Such a surface is never handed to a window to hold.
    HRESULT CreateSurface(DDSURFACEDESC2 *desc, IDirectDrawSurface7 **surface, void *outer);
    HRESULT CreateClipper(DWORD flags, IDirectDrawClipper **clipper, void *outer);

private:
    friend HRESULT DirectDrawCreateEx(const GUID *, void **, const IID &, void *);
    IDirectDraw7();
    ~IDirectDraw7();
    std::atomic<uint32_t> references_{1};  // taken and dropped on any thread
    std::shared_ptr<qk::DisplayDevice> device_;
};

// Makes the display device (guid must be null: the default device).
HRESULT DirectDrawCreateEx(const GUID *guid, void **object, const IID &iid, void *outer);

// The window calls. IsWindowVisible: the window exists and is shown (an X11 window that is
// viewable). GetWindowRect: the window's rectangle in screen coordinates.
bool IsWindowVisible(HWND window);
bool GetWindowRect(HWND window, RECT *rect);
