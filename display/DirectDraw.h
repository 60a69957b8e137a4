// The display: a windowed DirectDraw display with a primary surface clipped to the host's
// window, a back buffer of the window's size and a video surface of the picture's size, in
// YV12 or, where YV12 is refused, in the display's RGB format fed by a software conversion.
// Each picture is stretched onto the back buffer (from its own planes where they lie as a YV12
// surface's would, else through a copy into the video surface), handed to the draw callback
// and copied into the window. No thread, timer or lock of its own: the owner serialises the
// calls.
#pragma once

#include <memory>

#include "display/YuvToRgb.h"
#include "display/ZVDirectDisplay.h"
#include "platform/DirectDrawLayer.h"
#include "platform/SurfaceImage.h"

class CDirectDraw : public CZVDirectDisplay {
public:
    CDirectDraw() = default;
    ~CDirectDraw() override;
    CDirectDraw(const CDirectDraw &) = delete;
    CDirectDraw &operator=(const CDirectDraw &) = delete;

    // 0, or -1 to -7 by the step that failed (device, cooperative level, primary surface,
    // clipper, clipper window, SetClipper, video surface).
    int Init(HWND window, int width, int height) override;
    void ShowFrame(const Yv12Picture *picture, int width, int height) override;
    // Planes of a YV12 display whose back buffer is of the video size's picture are stretched
    // onto it straight from where they lie; others as ShowFrame shows them.
    void ShowPicture(const uint8_t *const planes[3], const int strides[3], int width, int height,
                     const StretchedPlanes *stretched = nullptr) override;
    // A whole picture stretched onto an RGB back buffer whose width is a whole number of
    // 16-pixel blocks: a picture of the back buffer's size converts there many times faster.
    StretchSizes LastStretch() const override { return lastStretch_; }
    void Clear() override;
    // Keeps the rectangle cut to the picture (an empty or inverted one as it comes); 0.
    int SetShowRect(const RECT *rect) override;
    void Close() override;
    void DrawOverlay() override;
    // Stretches a YUV 4:2:0 picture (planes Y, V, U) onto the back buffer: straight from the
    // caller's planes where they lie as a YV12 surface's would and a back buffer exists, else
    // through a copy into the YV12 surface (which a display without back buffer presents).
    virtual void ShowYV12(const uint8_t *data, int copyWidth, int height, int lumaStride,
                          int chromaStride);

    int CreateBackBuffer(int width, int height);
    int CreateVideoSurface(int width, int height);

    // The RGB fallback.
    int GetBitsPerPixel();
    int InitRgbConverter(int width, int height);
    uint8_t *ConvertToRgb(const Yv12Picture *picture, int width, int height);
    void ShowRgb(int height);

    // A picture 432 pixels wide is shown 424 wide (its left columns); others as they are.
    static int DisplayedWidth(int width) { return width == 432 ? 424 : width; }

    // For tests.
    bool Yv12Mode() const { return yv12Mode_; }
    bool HasPrimary() const { return primary_ != nullptr; }
    bool HasBackBuffer() const { return backBuffer_ != nullptr; }
    bool HasVideoSurface() const { return videoSurface_ != nullptr; }
    int VideoWidth() const { return videoWidth_; }
    int VideoHeight() const { return videoHeight_; }
    RECT ShowRect() const { return showRect_; }
    // The last picture went onto the back buffer without passing through the video surface.
    bool VideoSurfaceStale() const { return videoSurfaceStale_; }
    const YuvToRgbContext *RgbConverter() const { return rgbConverter_.get(); }
    const uint8_t *RgbBuffer() const { return rgbBuffer_.get(); }
    size_t RgbBufferSize() const { return rgbBufferSize_; }

private:
    // Locks the whole video surface into the surface description, again while it is still
    // drawing. False when it cannot be locked.
    bool LockVideoSurface();
    // Stretches `source` (its show rectangle, when one is set) over the whole back buffer. A
    // show rectangle without pixels (empty or inverted, also once cut to the picture) shows
    // none of the picture: the back buffer is filled black instead, so that no older picture
    // stays on show under the host's drawing. The Blt's result.
    HRESULT StretchOntoBackBuffer(IDirectDrawSurface7 *source);
    // Stretches the video surface (its source rectangle) onto the back buffer.
    void StretchVideoToBackBuffer();
    // Stretches the picture onto the back buffer through a surface over its own planes, where
    // their layout allows it. False when it does not (the caller copies instead).
    bool StretchPictureToBackBuffer(const uint8_t *data, int copyWidth, int height, int lumaStride,
                                    int chromaStride);
    // Stretches separate planes (Y, U, V) onto the locked back buffer where their size is the
    // video surface's; false when it does not (the caller copies instead).
    bool StretchPlanesToBackBuffer(const uint8_t *const planes[3], const int strides[3],
                                   int copyWidth, int height, const StretchedPlanes *stretched);
    // Puts a picture onto the back buffer (or the video surface without one).
    void DrawPicture(const Yv12Picture *picture, int width, int height);
    // Shows a picture the way ShowFrame does, with drawPicture putting it onto the back
    // buffer (not called when the window is hidden or the display cannot be made).
    template <class Draw> void Show(Draw &&drawPicture);
    void Present(const RECT *windowRect);

    IDirectDraw7 *directDraw_ = nullptr;
    IDirectDrawSurface7 *primary_ = nullptr;
    IDirectDrawSurface7 *backBuffer_ = nullptr;
    IDirectDrawSurface7 *videoSurface_ = nullptr;
    DDSURFACEDESC2 surfaceDesc_{};
    int backBufferWidth_ = 0;
    int backBufferHeight_ = 0;
    int videoWidth_ = 0;
    int videoHeight_ = 0;
    qk::ScalerCache planeScaler_;
    StretchSizes lastStretch_;
    std::unique_ptr<YuvToRgbContext> rgbConverter_;
    std::unique_ptr<uint8_t[]> rgbBuffer_;
    size_t rgbBufferSize_ = 0;
    bool yv12Mode_ = true;
    // The video surface holds an older picture than the back buffer: the last one was
    // stretched from the caller's planes.
    bool videoSurfaceStale_ = false;
    // The primary surface is bound to the window (Init got past its clipper steps).
    bool windowBound_ = false;
    int bitsPerPixel_ = 0;
    int rgbRowBytes_ = 0;  // also the destination stride of the conversion
};
