// Windows that exist only in memory: the display layer draws into them as it would into an
// X11 window, and tests (or hosts without an X server) make, resize, show, hide and read them
// pixel by pixel. Their ids start at 0xE0000000, which X11 never hands out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/DirectDrawLayer.h"

namespace qk {

constexpr HWND kMemoryWindowIdBase = 0xE0000000u;

bool IsMemoryWindow(HWND window);

// A visible window of width x height pixels (black, B, G, R, X), its top-left corner at
// (left, top) of the screen. Returns 0 for a negative size.
HWND CreateMemoryWindow(int width, int height, int left = 0, int top = 0);
void DestroyMemoryWindow(HWND window);
// A new size; the contents turn black. False for an unknown window or a negative size.
bool ResizeMemoryWindow(HWND window, int width, int height);
bool ShowMemoryWindow(HWND window, bool visible);
// The pixel at (x, y) as 0x00RRGGBB; 0 outside the window or for an unknown window.
uint32_t MemoryWindowPixel(HWND window, int x, int y);
// How many times something was drawn into the window.
int MemoryWindowDrawCount(HWND window);

// For the display layer.
bool MemoryWindowExists(HWND window);
bool MemoryWindowVisible(HWND window);
bool MemoryWindowRect(HWND window, RECT *rect);
// Lets `render` write a width x height B, G, R, X image (rows `stride` bytes apart) that
// lands at (x, y) of the window, clipped to it. DDERR_SURFACELOST when the window is gone.
using RenderBgrx = std::function<void(uint8_t *pixels, int stride)>;
HRESULT DrawIntoMemoryWindow(HWND window, int x, int y, int width, int height,
                             const RenderBgrx &render);
// Shows a whole-window B, G, R, X image without copying it: the window holds on to `pixels`
// until something else is drawn into it. DDERR_INVALIDPARAMS unless the size is the window's.
HRESULT ShowInMemoryWindow(HWND window, std::shared_ptr<const uint8_t> pixels, int stride,
                           int width, int height);

}  // namespace qk
