#include "display/DirectDraw.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "platform/FastMemcpy.h"

namespace {

template <class T> void ReleaseObject(T *&object) {
    if (object) {
        object->Release();
        object = nullptr;
    }
}

// Runs a Lock or Blt again as long as the surface answers that it is still drawing.
template <class Call> HRESULT RetryWhileStillDrawing(Call call) {
    HRESULT result;
    do {
        result = call();
    } while (result == DDERR_WASSTILLDRAWING);
    return result;
}

// An off-screen surface of width x height in the display's own format.
DDSURFACEDESC2 OffscreenPlainDesc(int width, int height) {
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH;
    desc.dwWidth = DWORD(width);
    desc.dwHeight = DWORD(height);
    desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
    return desc;
}

// The back buffer for a window of width x height: the window's size where the layer can make
// a surface of it and draw it into the window, else the largest size within the layer's bounds
// (kMaxSurfaceSide, kMaxImageBytes) with the window's proportions.
std::pair<int, int> BackBufferSizeFor(int width, int height) {
    if (width <= kMaxSurfaceSide && height <= kMaxSurfaceSide && FitsImageBound(width, height))
        return {width, height};
    const double scale =
        std::min({double(kMaxSurfaceSide) / width, double(kMaxSurfaceSide) / height,
                  std::sqrt(double(kMaxImageBytes / 4) / (double(width) * double(height)))});
    int fittedWidth = std::clamp(int(width * scale), 1, kMaxSurfaceSide);
    int fittedHeight = std::clamp(int(height * scale), 1, kMaxSurfaceSide);
    while (!FitsImageBound(fittedWidth, fittedHeight))  // a rounding of the square root
        --(fittedWidth > fittedHeight ? fittedWidth : fittedHeight);
    return {fittedWidth, fittedHeight};
}

// A picture of odd width or height holds one chroma column or row fewer than a surface of its
// size: repeat the last one into it so that the edge pixels keep their colour.
void FillChromaEdge(const Yv12SurfacePlanes &planes, int surfaceColumns, int chromaColumns,
                    int chromaRows) {
    for (uint8_t *plane : {planes.v, planes.u}) {
        if (chromaColumns > 0 && chromaColumns < surfaceColumns) {
            for (int row = 0; row < planes.chromaRows; ++row) {
                uint8_t *line = plane + ptrdiff_t(row) * planes.chromaPitch;
                line[chromaColumns] = line[chromaColumns - 1];
            }
        }
        if (chromaRows > 0 && chromaRows < planes.chromaRows)
            std::memcpy(plane + ptrdiff_t(chromaRows) * planes.chromaPitch,
                        plane + ptrdiff_t(chromaRows - 1) * planes.chromaPitch,
                        size_t(planes.chromaPitch));
    }
}

}  // namespace

CDirectDraw::~CDirectDraw() { CDirectDraw::Close(); }

int CDirectDraw::Init(HWND window, int width, int height) {
    if (directDraw_ || primary_ || backBuffer_ || videoSurface_)
        Close();  // what an earlier Init made would otherwise be leaked
    window_ = window;
    // The size is kept from the start, so that a later ShowFrame can initialise again at it
    // even when this Init fails before the video surface is made.
    videoWidth_ = DisplayedWidth(width);
    videoHeight_ = height;

    void *object = nullptr;
    if (DirectDrawCreateEx(nullptr, &object, IID_IDirectDraw7, nullptr) != DD_OK || !object)
        return -1;
    directDraw_ = static_cast<IDirectDraw7 *>(object);
    if (directDraw_->SetCooperativeLevel(window, DDSCL_NORMAL | DDSCL_MULTITHREADED) != DD_OK)
        return -2;

    surfaceDesc_ = DDSURFACEDESC2{};
    surfaceDesc_.dwSize = sizeof(surfaceDesc_);
    surfaceDesc_.dwFlags = DDSD_CAPS;
    surfaceDesc_.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    if (directDraw_->CreateSurface(&surfaceDesc_, &primary_, nullptr) != DD_OK) {
        primary_ = nullptr;
        return -3;
    }

    IDirectDrawClipper *clipper = nullptr;
    if (directDraw_->CreateClipper(0, &clipper, nullptr) != DD_OK || !clipper)
        return -4;
    if (clipper->SetHWnd(0, window) != DD_OK) {
        clipper->Release();
        return -5;
    }
    const HRESULT bound = primary_->SetClipper(clipper);
    clipper->Release();  // the primary surface keeps its own reference
    if (bound != DD_OK)
        return -6;
    windowBound_ = true;

    RECT windowRect;
    if (GetWindowRect(window, &windowRect))
        CreateBackBuffer(windowRect.right - windowRect.left, windowRect.bottom - windowRect.top);

    if (CreateVideoSurface(videoWidth_, height) != 0)
        return -7;
    return 0;
}

int CDirectDraw::CreateBackBuffer(int width, int height) {
    ReleaseObject(backBuffer_);
    if (!directDraw_)
        return -1;
    // An empty size is remembered too, so that the window's return to its earlier size makes
    // the back buffer again.
    backBufferWidth_ = width;
    backBufferHeight_ = height;
    if (width <= 0 || height <= 0)
        return -1;
    // A window too large for the layer gets a smaller back buffer, which is shown scaled.
    const auto [bufferWidth, bufferHeight] = BackBufferSizeFor(width, height);
    DDSURFACEDESC2 desc = OffscreenPlainDesc(bufferWidth, bufferHeight);
    HRESULT result = directDraw_->CreateSurface(&desc, &backBuffer_, nullptr);
    if (result == DD_OK)
        return 0;
    backBuffer_ = nullptr;
    if (result != DDERR_NODIRECTDRAWHW)
        return -1;
    desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
    if (directDraw_->CreateSurface(&desc, &backBuffer_, nullptr) == DD_OK)
        return 0;
    backBuffer_ = nullptr;
    return -2;
}

int CDirectDraw::CreateVideoSurface(int width, int height) {
    ReleaseObject(videoSurface_);
    if (!directDraw_ || width < 1 || height < 1)
        return -1;
    showRect_ = RECT{0, 0, width, height};
    videoWidth_ = width;
    videoHeight_ = height;

    surfaceDesc_ = OffscreenPlainDesc(width, height);
    surfaceDesc_.dwFlags |= DDSD_PIXELFORMAT;
    surfaceDesc_.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
    surfaceDesc_.ddpfPixelFormat.dwFlags = DDPF_FOURCC | DDPF_YUV;
    surfaceDesc_.ddpfPixelFormat.dwFourCC = kFourccYv12;
    surfaceDesc_.ddpfPixelFormat.dwRGBBitCount = 12;
    videoSurfaceStale_ = false;
    if (directDraw_->CreateSurface(&surfaceDesc_, &videoSurface_, nullptr) == DD_OK) {
        yv12Mode_ = true;
        return 0;
    }
    videoSurface_ = nullptr;

    // The display's own RGB format.
    DDSURFACEDESC2 desc = OffscreenPlainDesc(width, height);
    if (directDraw_->CreateSurface(&desc, &videoSurface_, nullptr) != DD_OK) {
        videoSurface_ = nullptr;
        desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
        if (directDraw_->CreateSurface(&desc, &videoSurface_, nullptr) != DD_OK) {
            videoSurface_ = nullptr;
            return -1;
        }
    }
    InitRgbConverter(width, height);
    yv12Mode_ = false;
    return 0;
}

template <class Draw> void CDirectDraw::Show(Draw &&drawPicture) {
    shownInWindow_ = false;
    lastStretch_ = {};
    if (!IsWindowVisible(window_))
        return;
    // Initialise again while Init has not got as far as binding the primary to the window.
    if (!primary_ || !windowBound_) {
        Close();
        if (Init(window_, videoWidth_, videoHeight_) < 0)
            return;
    }
    RECT windowRect;
    const bool haveWindowRect = GetWindowRect(window_, &windowRect);
    if (haveWindowRect) {
        const int windowWidth = windowRect.right - windowRect.left;
        const int windowHeight = windowRect.bottom - windowRect.top;
        if (windowWidth != backBufferWidth_ || windowHeight != backBufferHeight_)
            CreateBackBuffer(windowWidth, windowHeight);
    }
    drawPicture();
    DrawOverlay();
    Present(haveWindowRect ? &windowRect : nullptr);
}

void CDirectDraw::DrawPicture(const Yv12Picture *picture, int width, int height) {
    if (!picture || width <= 0 || height <= 0)
        return;
    if (yv12Mode_) {
        ShowYV12(picture, DisplayedWidth(width), height, width,
                 Yv12Layout(width, height).ChromaWidth());
    } else {
        ConvertToRgb(picture, width, height);
        ShowRgb(height);
    }
}

void CDirectDraw::ShowFrame(const Yv12Picture *picture, int width, int height) {
    Show([&] { DrawPicture(picture, width, height); });
}

void CDirectDraw::ShowPicture(const uint8_t *const planes[3], const int strides[3], int width,
                              int height, const StretchedPlanes *stretched) {
    if (!yv12Mode_) {
        CZVDirectDisplay::ShowPicture(planes, strides, width, height);
        return;
    }
    Show([&] {
        if (width <= 0 || height <= 0 ||
            StretchPlanesToBackBuffer(planes, strides, DisplayedWidth(width), height, stretched))
            return;
        // A size or a display that the stretch from the planes does not serve: as a
        // Yv12Picture, copied into one unless the planes lie as one.
        const Yv12Picture *picture = LieAsYv12Picture(planes, strides, width, height)
                                         ? planes[0]
                                         : CopyToPicture(planes, strides, width, height);
        if (picture)
            DrawPicture(picture, width, height);
    });
}

bool CDirectDraw::StretchPlanesToBackBuffer(const uint8_t *const planes[3], const int strides[3],
                                            int copyWidth, int height,
                                            const StretchedPlanes *stretched) {
    // The same conditions as the stretch from a picture's own planes.
    if (!backBuffer_ || !yv12Mode_ || copyWidth != videoWidth_ || height != videoHeight_ ||
        copyWidth % 2 != 0 || height % 2 != 0)
        return false;
    qk::SurfaceImage from;
    from.layout = qk::PixelLayout::Yv12;
    from.width = copyWidth;
    from.height = height;
    for (int p = 0; p < 3; ++p) {
        from.planes[p] = const_cast<uint8_t *>(planes[p]);  // only read
        from.strides[p] = strides[p];
    }
    RECT part = sourceRect_ ? *sourceRect_ : RECT{0, 0, copyWidth, height};
    if (!qk::ClipToImage(from, &part))
        return false;
    from = qk::CropImage(from, part);
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof(desc);
    const HRESULT locked = RetryWhileStillDrawing(
        [&] { return backBuffer_->Lock(nullptr, &desc, DDLOCK_WAIT | DDLOCK_WRITEONLY, nullptr); });
    if (locked == DDERR_SURFACELOST) {
        Close();
        return true;
    }
    if (locked != DD_OK)
        return false;
    qk::SurfaceImage to;
    switch (desc.ddpfPixelFormat.dwRGBBitCount) {
    case 32: to.layout = qk::PixelLayout::Bgrx32; break;
    case 24: to.layout = qk::PixelLayout::Rgb24; break;
    default: to.layout = qk::PixelLayout::Rgb565; break;
    }
    to.width = int(desc.dwWidth);
    to.height = int(desc.dwHeight);
    to.planes[0] = static_cast<uint8_t *>(desc.lpSurface);
    to.strides[0] = desc.lPitch;
    lastStretch_ = !sourceRect_ && to.width % 16 == 0
                       ? StretchSizes{copyWidth, height, to.width, to.height}
                       : StretchSizes{};
    if (stretched && lastStretch_.width > 0 && stretched->sizes == lastStretch_) {
        from.width = to.width;
        from.height = to.height;
        for (int p = 0; p < 3; ++p) {
            from.planes[p] = const_cast<uint8_t *>(stretched->planes[p]);  // only read
            from.strides[p] = stretched->strides[p];
        }
    }
    const bool drawn = qk::StretchImage(from, to, planeScaler_);
    backBuffer_->Unlock(nullptr);
    videoSurfaceStale_ = true;
    return drawn;
}

void CDirectDraw::Present(const RECT *windowRect) {
    // A video surface that does not hold the last picture is not shown in its place.
    IDirectDrawSurface7 *source =
        backBuffer_ ? backBuffer_ : (videoSurfaceStale_ ? nullptr : videoSurface_);
    if (!primary_ || !source)
        return;
    // A window too large for the layer to draw gets the image at the back buffer's smaller
    // size, at its top left corner; the rest of the window is not drawn.
    RECT destination = windowRect ? *windowRect : RECT{};
    const int windowWidth = destination.right - destination.left;
    const int windowHeight = destination.bottom - destination.top;
    if (!FitsImageBound(windowWidth, windowHeight)) {
        const auto [width, height] = BackBufferSizeFor(windowWidth, windowHeight);
        destination.right = destination.left + width;
        destination.bottom = destination.top + height;
    }
    const HRESULT result = RetryWhileStillDrawing([&] {
        return primary_->Blt(windowRect ? &destination : nullptr, source, nullptr, DDBLT_WAIT,
                             nullptr);
    });
    shownInWindow_ = result == DD_OK;
    if (result == DDERR_SURFACELOST)
        Close();  // the next ShowFrame builds the display again
}

bool CDirectDraw::LockVideoSurface() {
    if (!videoSurface_)
        return false;
    return RetryWhileStillDrawing([&] {
               return videoSurface_->Lock(nullptr, &surfaceDesc_, DDLOCK_WAIT | DDLOCK_WRITEONLY,
                                          nullptr);
           }) == DD_OK;
}

HRESULT CDirectDraw::StretchOntoBackBuffer(IDirectDrawSurface7 *source) {
    const bool noPixels = sourceRect_ && (sourceRect_->right <= sourceRect_->left ||
                                          sourceRect_->bottom <= sourceRect_->top);
    if (noPixels) {
        DDBLTFX fx{};
        fx.dwSize = sizeof(fx);
        fx.dwFillColor = 0;
        return RetryWhileStillDrawing([&] {
            return backBuffer_->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx);
        });
    }
    return RetryWhileStillDrawing(
        [&] { return backBuffer_->Blt(nullptr, source, sourceRect_, DDBLT_WAIT, nullptr); });
}

void CDirectDraw::StretchVideoToBackBuffer() {
    if (!backBuffer_ || !videoSurface_)
        return;
    if (StretchOntoBackBuffer(videoSurface_) == DDERR_SURFACELOST)
        Close();
}

bool CDirectDraw::StretchPictureToBackBuffer(const uint8_t *data, int copyWidth, int height,
                                             int lumaStride, int chromaStride) {
    // The picture's planes must lie as those of a YV12 surface of the video size whose pitch is
    // the luma stride: V right after height rows of Y, U right after V, chroma rows half the
    // pitch apart, and whole chroma samples (even sizes) so that no edge needs filling.
    if (!backBuffer_ || !yv12Mode_ || copyWidth != videoWidth_ || height != videoHeight_ ||
        copyWidth % 2 != 0 || height % 2 != 0 || chromaStride * 2 != lumaStride)
        return false;
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof(desc);
    desc.dwFlags =
        DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PITCH | DDSD_PIXELFORMAT | DDSD_LPSURFACE;
    desc.dwWidth = DWORD(copyWidth);
    desc.dwHeight = DWORD(height);
    desc.lPitch = lumaStride;
    desc.lpSurface = const_cast<uint8_t *>(data);  // only read: the surface is a Blt source
    desc.ddsCaps = DDSCAPS2{DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY, 0, 0, 0};
    desc.ddpfPixelFormat =
        DDPIXELFORMAT{sizeof(DDPIXELFORMAT), DDPF_FOURCC | DDPF_YUV, kFourccYv12, 12, 0, 0, 0, 0};
    IDirectDrawSurface7 *picture = nullptr;
    if (directDraw_->CreateSurface(&desc, &picture, nullptr) != DD_OK)
        return false;
    const HRESULT result = StretchOntoBackBuffer(picture);
    picture->Release();
    videoSurfaceStale_ = true;
    if (result == DDERR_SURFACELOST)
        Close();
    return true;
}

void CDirectDraw::ShowYV12(const uint8_t *data, int copyWidth, int height, int lumaStride,
                           int chromaStride) {
    if (!data || !videoSurface_ || height < 1)
        return;
    // Nothing reads the video surface after a picture has been stretched onto the back buffer
    // (a redraw hands the picture again), so the picture is stretched from where it lies.
    if (StretchPictureToBackBuffer(data, copyWidth, height, lumaStride, chromaStride))
        return;
    // The picture's planes: Y, then V (height / 2 rows), then U.
    const uint8_t *y = data;
    const uint8_t *v = data + ptrdiff_t(height) * lumaStride;
    const uint8_t *u = v + ptrdiff_t(height / 2) * chromaStride;
    if (!LockVideoSurface())
        return;
    if (surfaceDesc_.lpSurface) {
        // Only what the surface holds: a picture may be larger than the surface.
        const Yv12SurfacePlanes to = LockedYv12Planes(surfaceDesc_);
        const int rows = std::min(height, int(surfaceDesc_.dwHeight));
        const int columns = std::min(copyWidth, int(surfaceDesc_.dwWidth));
        const int chromaRows = std::min(height / 2, to.chromaRows);
        const int surfaceChromaColumns = int(surfaceDesc_.dwWidth + 1) / 2;
        const int chromaColumns = std::min(copyWidth / 2, surfaceChromaColumns);
        for (int row = 0; row < rows; ++row)
            FastMemcpy(to.y + ptrdiff_t(row) * to.lumaPitch, y + ptrdiff_t(row) * lumaStride,
                       size_t(columns));
        for (int row = 0; row < chromaRows; ++row) {
            FastMemcpy(to.v + ptrdiff_t(row) * to.chromaPitch, v + ptrdiff_t(row) * chromaStride,
                       size_t(chromaColumns));
            FastMemcpy(to.u + ptrdiff_t(row) * to.chromaPitch, u + ptrdiff_t(row) * chromaStride,
                       size_t(chromaColumns));
        }
        FillChromaEdge(to, surfaceChromaColumns,
                       columns == int(surfaceDesc_.dwWidth) ? chromaColumns : -1,
                       rows == int(surfaceDesc_.dwHeight) ? chromaRows : -1);
        videoSurfaceStale_ = false;
    }
    videoSurface_->Unlock(nullptr);
    StretchVideoToBackBuffer();
}

void CDirectDraw::DrawOverlay() {
    if (!drawCallback_ || !backBuffer_)
        return;
    HDC dc = nullptr;
    if (backBuffer_->GetDC(&dc) != DD_OK || !dc)
        return;  // no device context: the callback is not called
    drawCallback_(dc, callbackUser_);
    backBuffer_->ReleaseDC(dc);
}

void CDirectDraw::Clear() {
    PrepareClear();
    DDBLTFX fx{};
    fx.dwSize = sizeof(fx);
    fx.dwFillColor = 0;
    // One rebuild per Clear: surfaces that keep being lost must not keep it looping.
    bool rebuilt = false;
    IDirectDrawSurface7 *CDirectDraw::*const roles[] = {
        &CDirectDraw::primary_, &CDirectDraw::videoSurface_, &CDirectDraw::backBuffer_};
    for (auto role : roles) {
        while (this->*role) {
            const HRESULT result = RetryWhileStillDrawing([&] {
                return (this->*role)->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx);
            });
            if (role == &CDirectDraw::videoSurface_ && result == DD_OK)
                videoSurfaceStale_ = false;  // black, as the window now is
            if (result != DDERR_SURFACELOST || rebuilt)
                break;
            rebuilt = true;
            Close();
            if (Init(window_, videoWidth_, videoHeight_) < 0)
                break;
        }
    }
}

int CDirectDraw::SetShowRect(const RECT *rect) {
    if (!rect) {
        sourceRect_ = nullptr;
        showRect_ = RECT{0, 0, videoWidth_, videoHeight_};
        return 0;
    }
    showRect_ = *rect;
    showRect_.left = std::max(showRect_.left, 0);
    showRect_.top = std::max(showRect_.top, 0);
    showRect_.right = std::min(showRect_.right, videoWidth_);
    showRect_.bottom = std::min(showRect_.bottom, videoHeight_);
    sourceRect_ = &showRect_;
    return 0;
}

void CDirectDraw::Close() {
    ReleaseObject(videoSurface_);
    ReleaseObject(backBuffer_);
    ReleaseObject(primary_);
    ReleaseObject(directDraw_);
    windowBound_ = false;
}
