// The window systems that the display layer presents into, behind one table of operations: X11
// windows (platform/X11Windows.h) and windows that exist only in memory (platform/MemoryWindows.h).
// The back end of a window follows from its id alone: ids from 0xE0000000 up, which X11 never
// hands out, are memory windows; all others are X11 window ids.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/DirectDrawLayer.h"

namespace qk {

// Writes a width x height B, G, R, X image whose rows lie `stride` bytes apart.
using RenderBgrx = std::function<void(uint8_t *pixels, int stride)>;

// What one display device keeps for drawing into the windows of one back end (a connection to
// the server, a shared-memory segment). Used by one thread at a time.
class WindowDrawTarget {
public:
    virtual ~WindowDrawTarget() = default;
    // Lets `render` write a width x height image that lands at (x, y) of the window, relative
    // to its top-left corner and clipped to it. DDERR_SURFACELOST when the window is gone.
    virtual HRESULT Draw(HWND window, int x, int y, int width, int height,
                         const RenderBgrx &render) = 0;
    // Shows a whole-window image without copying it: the window holds on to `pixels` until
    // something else is drawn into it. DDERR_UNSUPPORTED where the back end has to copy (the
    // caller then draws instead); DDERR_INVALIDPARAMS unless the size is the window's.
    virtual HRESULT Present(HWND window, std::shared_ptr<const uint8_t> pixels, int stride,
                            int width, int height);
    // The target can draw no more (its connection broke); a new one is opened for the next draw.
    virtual bool Broken() const { return false; }
};

class WindowBackend {
public:
    virtual ~WindowBackend() = default;
    virtual bool Exists(HWND window) = 0;
    // The window exists and is shown.
    virtual bool Visible(HWND window) = 0;
    // The window's rectangle in screen coordinates; false for a window that does not exist.
    virtual bool Rectangle(HWND window, RECT *rect) = 0;
    // A draw target for one display device; null when the window system cannot be reached.
    virtual std::unique_ptr<WindowDrawTarget> OpenDrawTarget() = 0;
};

// The back end that serves `window`.
WindowBackend &WindowBackendFor(HWND window);

}  // namespace qk
