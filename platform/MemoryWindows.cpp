/*
 * Keeps one process-wide table of windows as BGRX pixel arrays, reached through free functions and
 * through a WindowBackend. The code that touches the table holds g_mutex while it does, so windows
 * can be used from several threads. Draw targets hold no window state: they look the window up by
 * id at each call. Draw writes into the window's own pixels, while Present just shares ownership
 * of the caller's image, which a later Draw copies in before it renders on top.
 */
#include "platform/MemoryWindows.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/WindowBackend.h"

namespace qk {
namespace {

// The visible contents are in `frame` while it is set, otherwise in `pixels`. A held frame has the
// window's size: Present refuses any other, and a resize drops it.
struct MemoryWindow {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool visible = true;
    int draws = 0;
    std::vector<uint8_t> pixels;  // width * 4 bytes a row
    // While set, what the window shows: an image held, not copied (rows frameStride apart).
    std::shared_ptr<const uint8_t> frame;
    int frameStride = 0;

    // Copies a held image into the window's own pixels, so that they can be drawn on.
    void TakeFrame() {
        if (!frame)
            return;
        // Row by row, since the two strides may differ; the signed offset also works for a
        // negative frameStride.
        for (int row = 0; row < height; ++row)
            std::memcpy(pixels.data() + size_t(row) * size_t(width) * 4,
                        frame.get() + ptrdiff_t(row) * frameStride, size_t(width) * 4);
        // Let go after the copy, because this may free the memory the rows came from.
        frame.reset();
    }
};

std::mutex g_mutex;
std::map<HWND, MemoryWindow> g_windows;
// Not wound back when a window is destroyed, so a stale id does not come to mean a newer window.
HWND g_nextId = kMemoryWindowIdBase + 1;

// The caller must hold g_mutex, and keep it while using the pointer: another thread could
// otherwise erase the window.
MemoryWindow *Find(HWND window) {
    auto it = g_windows.find(window);
    return it == g_windows.end() ? nullptr : &it->second;
}

}  // namespace

bool IsMemoryWindow(HWND window) { return window >= kMemoryWindowIdBase && window <= 0xFFFFFFFFu; }

HWND CreateMemoryWindow(int width, int height, int left, int top) {
    if (width < 0 || height < 0)
        return 0;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_nextId > 0xFFFFFFFFu)
        return 0;
    HWND id = g_nextId++;
    MemoryWindow &window = g_windows[id];
    window.left = left;
    window.top = top;
    window.width = width;
    window.height = height;
    window.pixels.assign(size_t(width) * size_t(height) * 4, 0);
    return id;
}

void DestroyMemoryWindow(HWND window) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_windows.erase(window);
}

bool ResizeMemoryWindow(HWND window, int width, int height) {
    std::lock_guard<std::mutex> lock(g_mutex);
    MemoryWindow *found = Find(window);
    if (!found || width < 0 || height < 0)
        return false;
    // The held image has the old size; reading it with the new one could run past its end.
    found->frame.reset();
    found->width = width;
    found->height = height;
    found->pixels.assign(size_t(width) * size_t(height) * 4, 0);
    return true;
}

bool ShowMemoryWindow(HWND window, bool visible) {
    std::lock_guard<std::mutex> lock(g_mutex);
    MemoryWindow *found = Find(window);
    if (!found)
        return false;
    found->visible = visible;
    return true;
}

uint32_t MemoryWindowPixel(HWND window, int x, int y) {
    std::lock_guard<std::mutex> lock(g_mutex);
    MemoryWindow *found = Find(window);
    if (!found || x < 0 || y < 0 || x >= found->width || y >= found->height)
        return 0;
    const uint8_t *p =
        found->frame ? found->frame.get() + ptrdiff_t(y) * found->frameStride + ptrdiff_t(x) * 4
                     : &found->pixels[(size_t(y) * size_t(found->width) + size_t(x)) * 4];
    // Bytes B=0x10, G=0x20, R=0x30 give 0x00302010; the X byte is left out.
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

int MemoryWindowDrawCount(HWND window) {
    std::lock_guard<std::mutex> lock(g_mutex);
    MemoryWindow *found = Find(window);
    return found ? found->draws : 0;
}

namespace {

// Draws straight into the windows; it keeps nothing between draws.
class MemoryWindowDrawTarget : public WindowDrawTarget {
public:
    HRESULT Draw(HWND window, int x, int y, int width, int height,
                 const RenderBgrx &render) override {
        // Held while `render` runs too, so a callback that calls a locking function of this file
        // would deadlock.
        std::lock_guard<std::mutex> lock(g_mutex);
        MemoryWindow *found = Find(window);
        if (!found)
            return DDERR_SURFACELOST;
        // Counted before the size check: an empty draw on a known window counts as well.
        ++found->draws;
        if (width <= 0 || height <= 0)
            return DD_OK;
        // Without this, a held image would go on hiding what is drawn into `pixels`.
        found->TakeFrame();
        const int stride = found->width * 4;
        if (x >= 0 && y >= 0 && x + width <= found->width && y + height <= found->height) {
            // Wholly inside: render straight into the window.
            render(found->pixels.data() + size_t(y) * size_t(stride) + size_t(x) * 4, stride);
            return DD_OK;
        }
        // Partly or wholly outside: the full picture goes into a scratch image, so `render` needs
        // no clipping, and the visible part is copied. With x = -2 and width 10 on a window 5
        // wide, left is 0 and right is 5, so five pixels are taken from column 2 of the image.
        std::vector<uint8_t> image(size_t(width) * size_t(height) * 4);
        render(image.data(), width * 4);
        const int left = std::max(x, 0), right = std::min(x + width, found->width);
        const int top = std::max(y, 0), bottom = std::min(y + height, found->height);
        for (int row = top; row < bottom; ++row) {
            if (right <= left)
                break;
            std::memcpy(found->pixels.data() + size_t(row) * size_t(stride) + size_t(left) * 4,
                        image.data() + (size_t(row - y) * size_t(width) + size_t(left - x)) * 4,
                        size_t(right - left) * 4);
        }
        return DD_OK;
    }

    HRESULT Present(HWND window, std::shared_ptr<const uint8_t> pixels, int stride, int width,
                    int height) override {
        std::lock_guard<std::mutex> lock(g_mutex);
        MemoryWindow *found = Find(window);
        if (!found)
            return DDERR_SURFACELOST;
        if (width != found->width || height != found->height || !pixels)
            return DDERR_INVALIDPARAMS;
        ++found->draws;
        // No pixels are copied, so later changes to that memory show in the window until a Draw, a
        // resize or another Present ends the hold.
        found->frame = std::move(pixels);
        found->frameStride = stride;
        return DD_OK;
    }
};

class MemoryWindowsBackend : public WindowBackend {
public:
    bool Exists(HWND window) override {
        std::lock_guard<std::mutex> lock(g_mutex);
        return Find(window) != nullptr;
    }

    bool Visible(HWND window) override {
        std::lock_guard<std::mutex> lock(g_mutex);
        MemoryWindow *found = Find(window);
        return found && found->visible;
    }

    bool Rectangle(HWND window, RECT *rect) override {
        std::lock_guard<std::mutex> lock(g_mutex);
        MemoryWindow *found = Find(window);
        if (!found)
            return false;
        *rect =
            RECT{found->left, found->top, found->left + found->width, found->top + found->height};
        return true;
    }

    std::unique_ptr<WindowDrawTarget> OpenDrawTarget() override {
        return std::make_unique<MemoryWindowDrawTarget>();
    }
};

}  // namespace

WindowBackend &MemoryWindowBackend() {
    static MemoryWindowsBackend backend;
    return backend;
}

}  // namespace qk
