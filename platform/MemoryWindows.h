// Windows that exist only in memory: the display layer draws into them as it would into an
// X11 window, and tests (or hosts without an X server) make, resize, show, hide and read them
// pixel by pixel. Their ids start at 0xE0000000, which X11 never hands out.
#pragma once

#include <cstdint>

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

// The back end of these windows (platform/WindowBackend.h).
class WindowBackend;
WindowBackend &MemoryWindowBackend();

}  // namespace qk
