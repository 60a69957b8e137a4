/*
 * Implements a small DirectDraw in memory: reference-counted interface objects forward to Surface,
 * which does the locking, blitting and device contexts. A blit to an off-screen surface writes its
 * memory block; a blit to the primary goes through the clipper's window to the DisplayDevice,
 * which the surfaces of one device share. Pixel blocks can be held by a window as well as by the
 * surface, so a write must pass through MakeWritable first, and pointers into the block must be
 * fetched after it. The current DisplayFaults object can make calls fail, report surfaces as lost
 * or busy, and set the colour depth.
 */
#include "platform/DirectDrawLayer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

extern "C" {
#include <libavutil/mem.h>
}

#include "platform/DisplayFaults.h"
#include "platform/SurfaceImage.h"
#include "platform/WindowBackend.h"
#include "qk_display.h"

const IID IID_IDirectDraw7 = {
    0x15e65ec0, 0x3b9c, 0x11d2, {0xb9, 0x2f, 0x00, 0x60, 0x97, 0x97, 0xea, 0x5b}};

namespace qk {

// What a device shares with its surfaces: a draw target of each window back end it has drawn
// with, opened on first use and again after it broke.
class DisplayDevice {
public:
    HRESULT Draw(WindowBackend &backend, HWND window, int x, int y, int width, int height,
                 const RenderBgrx &render) {
        return WithTarget(backend, [&](WindowDrawTarget &target) {
            return target.Draw(window, x, y, width, height, render);
        });
    }

    HRESULT Present(WindowBackend &backend, HWND window, std::shared_ptr<const uint8_t> pixels,
                    int stride, int width, int height) {
        return WithTarget(backend, [&](WindowDrawTarget &target) {
            return target.Present(window, std::move(pixels), stride, width, height);
        });
    }

private:
    // Finds or opens the target for this back end, keyed by its address, and runs `use` on it. The
    // mutex stays held throughout, so draws and presents of surfaces sharing the device take
    // turns.
    template <class Use> HRESULT WithTarget(WindowBackend &backend, Use use) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = std::find_if(targets_.begin(), targets_.end(),
                                  [&](const auto &entry) { return entry.first == &backend; });
        if (found == targets_.end()) {
            std::unique_ptr<WindowDrawTarget> target = backend.OpenDrawTarget();
            if (!target)
                return DDERR_SURFACELOST;
            targets_.emplace_back(&backend, std::move(target));
            found = targets_.end() - 1;
        }
        const HRESULT result = use(*found->second);
        // Checked after the use, so the call that broke the target still returns its own result,
        // and the next call opens a new target.
        if (found->second->Broken())
            targets_.erase(found);
        return result;
    }

    std::mutex mutex_;
    std::vector<std::pair<WindowBackend *, std::unique_ptr<WindowDrawTarget>>> targets_;
};

// One surface: the primary (the screen, seen through its clipper's window) or an off-screen
// surface whose pixels live in memory.
class Surface {
public:
    // The generation current at creation is kept for life; Lost() asks the display whether that
    // generation is gone. A lost surface is therefore replaced by creating a new one, not revived.
    Surface(std::shared_ptr<DisplayDevice> device, bool primary)
        : device_(std::move(device)), primary_(primary),
          generation_(CurrentDisplayFaults().SurfaceGeneration()) {}
    ~Surface() {
        if (clipper_)
            clipper_->Release();
    }

    // Gives the surface a block of its own. A YV12 width of 100 yields a pitch of (100 + 31) & ~31
    // = 128 and chroma rows of 64 bytes.
    HRESULT Allocate(PixelLayout layout, int width, int height) {
        // YV12 rows are aligned; chroma rows are half of it.
        SetGeometry(layout, width, height,
                    layout == PixelLayout::Yv12 ? (width + 31) & ~31
                                                : width * BytesPerPixel(layout));
        block_ = NewBlock(bytes_);
        if (!block_)
            return DDERR_OUTOFMEMORY;
        FillImage(Image(), 0);
        return DD_OK;
    }

    // The pixels are the caller's, `pitch` bytes a row: never copied, freed or held by a window.
    HRESULT UseClientMemory(PixelLayout layout, int width, int height, int pitch, void *memory) {
        // A YV12 chroma row, half the pitch, must hold (width + 1) / 2 samples.
        const int rowBytes =
            layout == PixelLayout::Yv12 ? (width + 1) & ~1 : width * BytesPerPixel(layout);
        // For YV12 a width of 5 needs a pitch of at least 6, whose half holds the 3 chroma
        // samples. As widths are positive here, this also turns away a zero or negative pitch.
        if (!memory || pitch < rowBytes)
            return DDERR_INVALIDPARAMS;
        SetGeometry(layout, width, height, pitch);
        // Sharing ownership with an empty pointer makes a pointer that has an address but no
        // owner: it never frees the memory, and its use count is 0.
        block_ =
            std::shared_ptr<uint8_t>(std::shared_ptr<uint8_t>(), static_cast<uint8_t *>(memory));
        clientMemory_ = true;
        return DD_OK;
    }

    bool Primary() const { return primary_; }
    bool Lost() const { return CurrentDisplayFaults().SurfaceLost(generation_); }
    PixelLayout Layout() const { return layout_; }

    // Returns a view, not a copy: the plane pointers go stale when MakeWritable swaps the block,
    // so take the image again after that call.
    SurfaceImage Image() const {
        SurfaceImage image;
        image.layout = layout_;
        image.width = width_;
        image.height = height_;
        image.planes[0] = block_.get();
        image.strides[0] = pitch_;
        if (layout_ == PixelLayout::Yv12) {
            // Y, then V, then U: libswscale wants U as plane 1.
            DDSURFACEDESC2 desc{};
            desc.dwHeight = DWORD(height_);
            desc.lPitch = pitch_;
            desc.lpSurface = block_.get();
            const Yv12SurfacePlanes planes = LockedYv12Planes(desc);
            image.planes[1] = planes.u;
            image.planes[2] = planes.v;
            image.strides[1] = image.strides[2] = planes.chromaPitch;
        }
        return image;
    }

    HRESULT Lock(DDSURFACEDESC2 *desc) {
        if (!desc)
            return DDERR_INVALIDPARAMS;
        if (Lost())
            return DDERR_SURFACELOST;
        if (CurrentDisplayFaults().StillDrawing())
            return DDERR_WASSTILLDRAWING;
        // The primary surface never gets a block, so there is no memory to hand out.
        if (primary_)
            return DDERR_UNSUPPORTED;
        if (locked_)
            return DDERR_SURFACEBUSY;
        // The caller may write just some of the pixels, so the old contents are kept. This must
        // come before lpSurface is filled in, since it can replace the block.
        if (!MakeWritable(false))
            return DDERR_OUTOFMEMORY;
        locked_ = true;
        desc->dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PITCH | DDSD_PIXELFORMAT;
        desc->dwWidth = DWORD(width_);
        desc->dwHeight = DWORD(height_);
        desc->lPitch = pitch_;
        desc->lpSurface = block_.get();
        desc->ddsCaps = DDSCAPS2{DDSCAPS_OFFSCREENPLAIN, 0, 0, 0};
        DDPIXELFORMAT &format = desc->ddpfPixelFormat;
        format = DDPIXELFORMAT{};
        format.dwSize = sizeof(DDPIXELFORMAT);
        switch (layout_) {
        case PixelLayout::Yv12:
            format.dwFlags = DDPF_FOURCC | DDPF_YUV;
            format.dwFourCC = kFourccYv12;
            format.dwRGBBitCount = 12;
            break;
        case PixelLayout::Bgrx32:
            format =
                DDPIXELFORMAT{sizeof(DDPIXELFORMAT), DDPF_RGB, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0};
            break;
        case PixelLayout::Rgb24:
            // Red has the lowest mask here, unlike the 32-bit format above, where blue has it: in
            // little-endian memory these pixels lie as R, G, B.
            format =
                DDPIXELFORMAT{sizeof(DDPIXELFORMAT), DDPF_RGB, 0, 24, 0xFF, 0xFF00, 0xFF0000, 0};
            break;
        case PixelLayout::Rgb565:
            // Five bits of red, six of green and five of blue, from the top bit down.
            format = DDPIXELFORMAT{sizeof(DDPIXELFORMAT), DDPF_RGB, 0, 16, 0xF800, 0x7E0, 0x1F, 0};
            break;
        }
        return DD_OK;
    }

    HRESULT Unlock() {
        if (!locked_)
            return DDERR_NOTLOCKED;
        locked_ = false;
        return DD_OK;
    }

    // Fills or copies with stretching. Lost, still-drawing and locked states are tested before the
    // arguments, so they decide the result when several failures apply.
    HRESULT Blt(const RECT *destRect, Surface *source, const RECT *sourceRect, DWORD flags,
                const DDBLTFX *fx) {
        if (Lost() || (source && source->Lost()))
            return DDERR_SURFACELOST;
        if (CurrentDisplayFaults().StillDrawing())
            return DDERR_WASSTILLDRAWING;
        if (locked_ || (source && source->locked_))
            return DDERR_SURFACEBUSY;
        const bool fill = (flags & DDBLT_COLORFILL) != 0;
        // A fill needs the effects structure for its colour and ignores the source; a copy needs a
        // source that has pixels, which the primary does not.
        if (fill ? !fx : (!source || source->primary_))
            return fill ? DDERR_INVALIDPARAMS : DDERR_UNSUPPORTED;
        SurfaceImage from;
        if (!fill) {
            from = source->Image();
            RECT part = sourceRect ? *sourceRect : RECT{0, 0, from.width, from.height};
            // A source rectangle that fails clipping is an error, whereas a destination that fails
            // it, further down, counts as success with nothing drawn.
            if (!ClipToImage(from, &part))
                return DDERR_INVALIDPARAMS;
            from = CropImage(from, part);
        }
        const uint32_t colour = fill ? fx->dwFillColor : 0;
        // A null source is how BltToWindow recognises a fill, so a source passed along with a fill
        // is dropped here.
        if (primary_)
            return BltToWindow(destRect, fill ? nullptr : source, from, colour);
        SurfaceImage to = Image();
        RECT part = destRect ? *destRect : RECT{0, 0, to.width, to.height};
        if (!ClipToImage(to, &part))
            return DD_OK;
        // Compared after clipping. When the whole surface is overwritten, MakeWritable can skip
        // copying the old pixels into a new block.
        const bool whole =
            part.left == 0 && part.top == 0 && part.right == width_ && part.bottom == height_;
        if (!MakeWritable(whole))
            return DDERR_OUTOFMEMORY;
        // The image is taken again because MakeWritable may have changed the block since `to` was
        // first set.
        to = CropImage(Image(), part);
        if (fill) {
            FillImage(to, colour);
            return DD_OK;
        }
        return StretchImage(from, to, scaler_) ? DD_OK : DDERR_GENERIC;
    }

    // Lends out the pixels for drawing. A Bgrx32 surface is drawn on directly; other layouts go
    // through dcScratch_, which ReleaseDC converts back.
    HRESULT GetDC(HDC *dc) {
        if (!dc)
            return DDERR_INVALIDPARAMS;
        if (Lost())
            return DDERR_SURFACELOST;
        // There is one dc_ per surface, so a second context is refused until the first is
        // released. YV12 is refused outright.
        if (primary_ || layout_ == PixelLayout::Yv12 || dcOut_ || locked_)
            return DDERR_CANTCREATEDC;
        if (!MakeWritable(false))
            return DDERR_CANTCREATEDC;
        SurfaceImage image = Image();
        uint8_t *pixels = block_.get();
        int stride = pitch_;
        if (layout_ != PixelLayout::Bgrx32) {
            // The device context is always B, G, R, X: draw on a converted copy.
            dcScratch_.resize(size_t(width_) * size_t(height_) * 4);
            SurfaceImage scratch = ScratchImage();
            if (!StretchImage(image, scratch, scaler_))
                return DDERR_CANTCREATEDC;
            pixels = dcScratch_.data();
            stride = width_ * 4;
        }
        // The handle given out is the address of this member, which is what ReleaseDC compares
        // against. It dies with the surface.
        dc_ =
            DrawSurface{sizeof(DrawSurface), pixels, stride, width_, height_, QK_DRAW_SURFACE_BGRX};
        dcOut_ = true;
        *dc = &dc_;
        return DD_OK;
    }

    HRESULT ReleaseDC(HDC dc) {
        if (!dcOut_ || dc != &dc_)
            return DDERR_INVALIDPARAMS;
        // Cleared before the copy back, so the context counts as released even when the conversion
        // fails.
        dcOut_ = false;
        // The scratch copy covers the whole surface, so the old pixels need not be preserved.
        // MakeWritable must run before Image() is evaluated, and the || guarantees that order.
        if (layout_ != PixelLayout::Bgrx32 &&
            (!MakeWritable(true) || !StretchImage(ScratchImage(), Image(), scaler_)))
            return DDERR_GENERIC;
        return DD_OK;
    }

    // The new clipper is referenced before the old one is released: setting the same clipper again
    // could otherwise drop its last reference. Null detaches the current one.
    HRESULT SetClipper(IDirectDrawClipper *clipper) {
        if (clipper)
            clipper->AddRef();
        if (clipper_)
            clipper_->Release();
        clipper_ = clipper;
        return DD_OK;
    }

private:
    // libswscale's vector code reads a little past the end of the rows it is given: every
    // block has some zeroed bytes after the pixels.
    static constexpr size_t kPadding = 64;

    // The pixel bytes are left uninitialised and only the padding is cleared, so the caller has to
    // fill or copy the rest. Returns null when memory runs out.
    static std::shared_ptr<uint8_t> NewBlock(size_t bytes) {
        auto *memory = static_cast<uint8_t *>(av_malloc(bytes + kPadding));
        if (!memory)
            return nullptr;
        std::memset(memory + bytes, 0, kPadding);
        try {
            return std::shared_ptr<uint8_t>(memory, [](uint8_t *p) { av_free(p); });
        } catch (const std::bad_alloc &) {
            av_free(memory);
            return nullptr;
        }
    }

    // The pixels may be shown by an in-memory window, which then holds them (a present
    // without a copy). Before the surface is written, it takes a block of its own: the one
    // the window gave back if there is one, else a new one; with the old contents copied
    // unless the write covers the whole surface.
    bool MakeWritable(bool overwritten) {
        if (clientMemory_)
            return true;  // no window ever holds the caller's memory
        // A count of 1 means that no window shares the block. The count itself is read without
        // ordering, hence the fence before the pixels are written again.
        if (!block_ || block_.use_count() == 1) {
            std::atomic_thread_fence(std::memory_order_acquire);  // the window is done with it
            return true;
        }
        std::shared_ptr<uint8_t> fresh;
        // Two blocks can thus take turns: with A on show, a write moves the surface to B and keeps
        // A as the spare; once B is presented and the window has let go of A, the next write takes
        // A back instead of allocating.
        if (spare_ && spare_.use_count() == 1) {
            std::atomic_thread_fence(std::memory_order_acquire);
            fresh = std::move(spare_);
        } else {
            fresh = NewBlock(bytes_);
        }
        if (!fresh)
            return false;
        // The two blocks have the same bytes_, as the geometry is set once, when the surface is
        // created. The padding is not copied because NewBlock has already cleared it.
        if (!overwritten)
            std::memcpy(fresh.get(), block_.get(), bytes_);
        // An older spare that is still in use is dropped here; the window's own reference keeps it
        // alive.
        spare_ = std::move(block_);
        block_ = std::move(fresh);
        return true;
    }

    // Computes the block size without padding. YV12 at pitch 128 and height 50 takes 128 * 50 =
    // 6400 bytes of Y plus 128 * 25 = 3200 for V and U together, 9600 in all.
    void SetGeometry(PixelLayout layout, int width, int height, int pitch) {
        layout_ = layout;
        width_ = width;
        height_ = height;
        pitch_ = pitch;
        // Widened before multiplying, so that the product is not computed in int.
        bytes_ = size_t(pitch) * size_t(height);
        // An odd height rounds up: 5 rows of Y have 3 chroma rows. One V row and one U row
        // together fill one full pitch.
        if (layout == PixelLayout::Yv12)
            bytes_ += size_t(pitch) * size_t((height + 1) / 2);  // V and U, half the pitch each
    }

    // Describes dcScratch_ as an image. The layout stays at the default of SurfaceImage, and the
    // four-byte pixels depend on that being Bgrx32.
    SurfaceImage ScratchImage() {
        SurfaceImage scratch;
        scratch.width = width_;
        scratch.height = height_;
        scratch.planes[0] = dcScratch_.data();
        scratch.strides[0] = width_ * 4;
        return scratch;
    }

    // On the primary surface: the destination is in screen coordinates; what falls into the
    // clipper's window is drawn there.
    // `source` is null for a colour fill.
    HRESULT BltToWindow(const RECT *destRect, Surface *source, const SurfaceImage &from,
                        uint32_t colour) {
        // SetHWnd stores window and back end together, so a window that is set implies a back end
        // that can be dereferenced below.
        if (!clipper_ || !clipper_->Window())
            return DDERR_NOCLIPPERATTACHED;
        const HWND window = clipper_->Window();
        WindowBackend &backend = *clipper_->Backend();
        RECT windowRect;
        // The position is asked for on every blit, so a window that has moved is drawn at its
        // present place.
        if (!backend.Rectangle(window, &windowRect))
            return DDERR_SURFACELOST;
        // Without a destination rectangle the picture covers the whole window.
        const RECT dest = destRect ? *destRect : windowRect;
        const int width = dest.right - dest.left, height = dest.bottom - dest.top;
        // An empty or inverted destination succeeds without drawing.
        if (width <= 0 || height <= 0)
            return DD_OK;
        if (!FitsImageBound(width, height))
            return DDERR_INVALIDPARAMS;
        const bool fill = source == nullptr;
        // Presenting shares block_ with the window, so the block must be the surface's own: the
        // caller's memory could vanish while still on show. Sizes and edges must match exactly, as
        // no scaling or cropping happens on this path.
        if (!fill && !source->clientMemory_ && source->layout_ == PixelLayout::Bgrx32 &&
            from.width == source->width_ && from.height == source->height_ && width == from.width &&
            height == from.height && dest.left == windowRect.left && dest.top == windowRect.top &&
            dest.right == windowRect.right && dest.bottom == windowRect.bottom) {
            // The whole of a surface in the window's format over the whole window: a window
            // that can hold on to the surface's pixels shows them without a copy.
            const HRESULT presented =
                device_->Present(backend, window, source->block_, source->pitch_, width, height);
            // Only this code falls through to the copying path; success and other failures are
            // final.
            if (presented != DDERR_UNSUPPORTED)
                return presented;
        }
        // The render callback returns nothing, so a failed conversion is carried out through this
        // flag. It stays true for fills.
        bool stretched = true;
        auto render = [&](uint8_t *pixels, int stride) {
            SurfaceImage to;
            to.width = width;
            to.height = height;
            to.planes[0] = pixels;
            to.strides[0] = stride;
            if (fill)
                FillImage(to, colour);
            else
                stretched = StretchImage(from, to, scaler_);
        };
        // Screen coordinates become window coordinates: a destination left of 150 with the window
        // at 100 draws at x = 50. A drawing failure takes precedence over a failed conversion in
        // the result.
        HRESULT result = device_->Draw(backend, window, dest.left - windowRect.left,
                                       dest.top - windowRect.top, width, height, render);
        return result == DD_OK && !stretched ? DDERR_GENERIC : result;
    }

    std::shared_ptr<DisplayDevice> device_;
    bool primary_;
    uint64_t generation_;
    PixelLayout layout_ = PixelLayout::Bgrx32;
    int width_ = 0;
    int height_ = 0;
    int pitch_ = 0;
    // Size of the pixels in block_, without the padding that NewBlock adds.
    size_t bytes_ = 0;
    std::shared_ptr<uint8_t> block_;  // the pixels
    std::shared_ptr<uint8_t> spare_;  // a block that a window may still show
    bool clientMemory_ = false;       // block_ is the caller's memory, not owned
    bool locked_ = false;
    IDirectDrawClipper *clipper_ = nullptr;
    ScalerCache scaler_;
    DrawSurface dc_{};
    bool dcOut_ = false;
    // The B, G, R, X copy lent out by GetDC for other layouts. It keeps its memory between uses.
    std::vector<uint8_t> dcScratch_;
};

}  // namespace qk

// ---- clipper

uint32_t IDirectDrawClipper::AddRef() {
    return references_.fetch_add(1, std::memory_order_relaxed) + 1;
}
// The last release deletes the object, and the acquire-release order makes the other holders'
// earlier writes visible to the destructor. AddRef can be relaxed because its caller already holds
// a reference.
uint32_t IDirectDrawClipper::Release() {
    const uint32_t left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0)
        delete this;
    return left;
}

HRESULT IDirectDrawClipper::SetHWnd(DWORD, HWND window) {
    if (HRESULT failure = qk::CurrentDisplayFaults().Fault(qk::DisplayCall::ClipperWindow))
        return failure;
    qk::WindowBackend &backend = qk::WindowBackendFor(window);
    if (!backend.Exists(window))
        return DDERR_INVALIDPARAMS;
    // Stored only after the window is known to exist, so a failed call leaves the previous window
    // and back end in force.
    window_ = window;
    backend_ = &backend;
    return DD_OK;
}

// ---- surface

IDirectDrawSurface7::IDirectDrawSurface7(std::unique_ptr<qk::Surface> impl)
    : impl_(std::move(impl)) {}
IDirectDrawSurface7::~IDirectDrawSurface7() = default;

uint32_t IDirectDrawSurface7::AddRef() {
    return references_.fetch_add(1, std::memory_order_relaxed) + 1;
}
uint32_t IDirectDrawSurface7::Release() {
    const uint32_t left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0)
        delete this;
    return left;
}

HRESULT IDirectDrawSurface7::Lock(const RECT *rect, DDSURFACEDESC2 *desc, DWORD, void *) {
    // Only the whole surface can be locked; a rectangle is refused even if it covers everything.
    if (rect)
        return DDERR_UNSUPPORTED;
    return impl_->Lock(desc);
}

HRESULT IDirectDrawSurface7::Unlock(const RECT *) { return impl_->Unlock(); }

HRESULT IDirectDrawSurface7::Blt(const RECT *destRect, IDirectDrawSurface7 *source,
                                 const RECT *sourceRect, DWORD flags, const DDBLTFX *fx) {
    return impl_->Blt(destRect, source ? source->impl_.get() : nullptr, sourceRect, flags, fx);
}

HRESULT IDirectDrawSurface7::GetDC(HDC *dc) { return impl_->GetDC(dc); }
HRESULT IDirectDrawSurface7::ReleaseDC(HDC dc) { return impl_->ReleaseDC(dc); }

HRESULT IDirectDrawSurface7::SetClipper(IDirectDrawClipper *clipper) {
    if (HRESULT failure = qk::CurrentDisplayFaults().Fault(qk::DisplayCall::SetClipper))
        return failure;
    // Off-screen blits never look at a clipper, so only the primary accepts one.
    if (!impl_->Primary())
        return DDERR_UNSUPPORTED;
    return impl_->SetClipper(clipper);
}

// ---- device

IDirectDraw7::IDirectDraw7() : device_(std::make_shared<qk::DisplayDevice>()) {}
IDirectDraw7::~IDirectDraw7() = default;

uint32_t IDirectDraw7::AddRef() { return references_.fetch_add(1, std::memory_order_relaxed) + 1; }
uint32_t IDirectDraw7::Release() {
    const uint32_t left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0)
        delete this;
    return left;
}

HRESULT IDirectDraw7::SetCooperativeLevel(HWND window, DWORD) {
    if (HRESULT failure = qk::CurrentDisplayFaults().Fault(qk::DisplayCall::CooperativeLevel))
        return failure;
    // A null window is accepted; any other handle must exist. Nothing is stored, so the call has
    // no effect on later drawing.
    if (window && !qk::WindowBackendFor(window).Exists(window))
        return DDERR_INVALIDPARAMS;
    return DD_OK;
}

// Creates the primary, which needs no size or format, or an off-screen surface in its own or the
// caller's memory. The output pointer is null on any failure after the first check.
HRESULT IDirectDraw7::CreateSurface(DDSURFACEDESC2 *desc, IDirectDrawSurface7 **surface, void *) {
    if (!desc || !surface || !(desc->dwFlags & DDSD_CAPS))
        return DDERR_INVALIDPARAMS;
    *surface = nullptr;
    const bool primary = (desc->ddsCaps.dwCaps & DDSCAPS_PRIMARYSURFACE) != 0;
    if (HRESULT failure = qk::CurrentDisplayFaults().Fault(
            primary ? qk::DisplayCall::PrimarySurface : qk::DisplayCall::OffscreenSurface))
        return failure;
    try {
        // The surface shares the device state, so it can go on drawing after the IDirectDraw7
        // object is released. Early returns below destroy it again.
        auto impl = std::make_unique<qk::Surface>(device_, primary);
        if (!primary) {
            // Both size flags must be set before the sizes are read, and the upper limit is
            // checked before they are narrowed to int.
            if ((desc->dwFlags & (DDSD_WIDTH | DDSD_HEIGHT)) != (DDSD_WIDTH | DDSD_HEIGHT) ||
                desc->dwWidth < 1 || desc->dwHeight < 1 || desc->dwWidth > kMaxSurfaceSide ||
                desc->dwHeight > kMaxSurfaceSide)
                return DDERR_INVALIDPARAMS;
            qk::PixelLayout layout;
            if ((desc->dwFlags & DDSD_PIXELFORMAT) &&
                (desc->ddpfPixelFormat.dwFlags & DDPF_FOURCC)) {
                if (qk::CurrentDisplayFaults().RefusesFourcc() ||
                    desc->ddpfPixelFormat.dwFourCC != kFourccYv12)
                    return DDERR_INVALIDPIXELFORMAT;
                layout = qk::PixelLayout::Yv12;
            } else {
                // Without a FOURCC the requested pixel format is ignored and the display's depth
                // decides. Callers learn the actual layout from Lock.
                switch (qk::CurrentDisplayFaults().Depth()) {
                case 32: layout = qk::PixelLayout::Bgrx32; break;
                case 24: layout = qk::PixelLayout::Rgb24; break;
                case 16: layout = qk::PixelLayout::Rgb565; break;
                default: return DDERR_INVALIDPIXELFORMAT;
                }
            }
            const int width = int(desc->dwWidth), height = int(desc->dwHeight);
            HRESULT result;
            if (desc->dwFlags & DDSD_LPSURFACE) {
                // The caller's memory comes with its own row length, so no pitch can be assumed
                // for it.
                if (!(desc->dwFlags & DDSD_PITCH))
                    return DDERR_INVALIDPARAMS;
                result =
                    impl->UseClientMemory(layout, width, height, desc->lPitch, desc->lpSurface);
            } else {
                result = impl->Allocate(layout, width, height);
            }
            if (result != DD_OK)
                return result;
        }
        *surface = new IDirectDrawSurface7(std::move(impl));
        return DD_OK;
    } catch (const std::bad_alloc &) {
        return DDERR_OUTOFMEMORY;
    }
}

HRESULT IDirectDraw7::CreateClipper(DWORD, IDirectDrawClipper **clipper, void *) {
    if (!clipper)
        return DDERR_INVALIDPARAMS;
    *clipper = nullptr;
    if (HRESULT failure = qk::CurrentDisplayFaults().Fault(qk::DisplayCall::CreateClipper))
        return failure;
    *clipper = new (std::nothrow) IDirectDrawClipper();
    return *clipper ? DD_OK : DDERR_OUTOFMEMORY;
}

HRESULT DirectDrawCreateEx(const GUID *guid, void **object, const IID &iid, void *) {
    if (!object)
        return DDERR_INVALIDPARAMS;
    *object = nullptr;
    // Only the default device, given by a null guid, and the one interface id are supported.
    if (guid || std::memcmp(&iid, &IID_IDirectDraw7, sizeof(IID)) != 0)
        return DDERR_INVALIDPARAMS;
    if (HRESULT failure = qk::CurrentDisplayFaults().Fault(qk::DisplayCall::CreateDevice))
        return failure;
    try {
        *object = new IDirectDraw7();
        return DD_OK;
    } catch (const std::bad_alloc &) {
        return DDERR_OUTOFMEMORY;
    }
}

// ---- window calls

bool IsWindowVisible(HWND window) { return qk::WindowBackendFor(window).Visible(window); }

bool GetWindowRect(HWND window, RECT *rect) {
    // A null rectangle gives false before the back end is asked.
    return rect && qk::WindowBackendFor(window).Rectangle(window, rect);
}
