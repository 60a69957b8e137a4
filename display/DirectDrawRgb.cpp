// The RGB fallback of CDirectDraw: where YV12 surfaces are refused, each picture is converted
// to the RGB surface's format in software (32 bits by the fixed-point converter, 24 bits by
// libswscale) and uploaded. Other depths show nothing of the picture.
#include <algorithm>
#include <new>

#include "display/DirectDraw.h"
#include "platform/FastMemcpy.h"

// Derives the depth from the locked surface's row pitch: a pitch of 2560 bytes for 640 pixels
// gives 4 bytes, so 32 bits. The integer division drops row padding smaller than the width: 1928 /
// 642 is still 3, so 24 bits. 0 means unknown.
int CDirectDraw::GetBitsPerPixel() {
    if (!videoSurface_)
        return 0;
    int depth = 0;
    if (LockVideoSurface() && surfaceDesc_.dwWidth > 0)
        depth = int(DWORD(surfaceDesc_.lPitch) / surfaceDesc_.dwWidth) * 8;
    videoSurface_->Unlock(nullptr);
    return depth;
}

// Needs the video surface first, since the depth is read from it. The old converter and buffer go
// before anything can fail, so after a failure ConvertToRgb and ShowRgb find no buffer and return
// early.
int CDirectDraw::InitRgbConverter(int width, int height) {
    rgbConverter_.reset();
    rgbBuffer_.reset();
    rgbBufferSize_ = 0;
    const int depth = GetBitsPerPixel();
    if (depth <= 0)
        return -1;
    rgbConverter_.reset(new (std::nothrow) YuvToRgbContext());
    bool ready = rgbConverter_ && rgbConverter_->Setup(depth, width, height);
    if (ready) {
        const size_t size = size_t(depth / 8) * size_t(width) * size_t(height);
        rgbBuffer_.reset(new (std::nothrow) uint8_t[size]);
        ready = rgbBuffer_ != nullptr;
        rgbBufferSize_ = ready ? size : 0;
    }
    bitsPerPixel_ = depth;
    rgbRowBytes_ = (depth / 8) * width;
    return ready ? 0 : -1;
}

uint8_t *CDirectDraw::ConvertToRgb(const Yv12Picture *picture, int width, int height) {
    if (!rgbConverter_ || !rgbBuffer_ || !picture || width < 1 || height < 1)
        return nullptr;
    // The picture is read through its own layout; only what the surface holds is converted.
    const Yv12Layout layout(width, height);
    // A picture larger than the surface loses its right columns and bottom rows. The source
    // strides stay those of the full picture, so each row still starts at the right byte.
    const int columns = std::min(width, videoWidth_);
    const int rows = std::min(height, videoHeight_);
    if (bitsPerPixel_ == 24) {
        // The chroma width is passed twice, as stride and as sample count, because the planes have
        // no gaps.
        rgbConverter_->ConvertToRgb24(layout.Y(picture), width, layout.U(picture),
                                      layout.V(picture), layout.ChromaWidth(), layout.ChromaWidth(),
                                      layout.ChromaHeight(), columns, rows, rgbBuffer_.get(),
                                      rgbRowBytes_);
    } else if (bitsPerPixel_ == 32) {
        Yuv420ToRgb32Mmx(columns, rows, layout.Y(picture), layout.U(picture), layout.V(picture),
                         rgbBuffer_.get(), width, layout.ChromaWidth(), rgbRowBytes_);
    }
    return rgbBuffer_.get();
}

void CDirectDraw::ShowRgb(int height) {
    if (!rgbBuffer_ || !videoSurface_)
        return;
    if (!LockVideoSurface())
        return;
    if (surfaceDesc_.lpSurface) {
        auto *to = static_cast<uint8_t *>(surfaceDesc_.lpSurface);
        const int rows = std::min({height, videoHeight_, int(surfaceDesc_.dwHeight)});
        // The surface's pitch may exceed the converted row (1928 against 1926 bytes), so rows are
        // copied singly, each side advancing by its own stride.
        const size_t bytes = size_t(std::min(rgbRowBytes_, surfaceDesc_.lPitch));
        for (int row = 0; row < rows; ++row)
            FastMemcpy(to + ptrdiff_t(row) * surfaceDesc_.lPitch,
                       rgbBuffer_.get() + ptrdiff_t(row) * rgbRowBytes_, bytes);
    }
    // Unlocked before the stretch, because DirectDraw refuses to blit from a locked surface.
    videoSurface_->Unlock(nullptr);
    StretchVideoToBackBuffer();
}
