/*
 * Picks a window's back end from its id and gives draw targets a default Present that makes
 * callers draw instead.
 */
#include "platform/WindowBackend.h"

#include "platform/MemoryWindows.h"
#include "platform/X11Windows.h"

namespace qk {

HRESULT WindowDrawTarget::Present(HWND, std::shared_ptr<const uint8_t>, int, int, int) {
    return DDERR_UNSUPPORTED;
}

WindowBackend &WindowBackendFor(HWND window) {
    return IsMemoryWindow(window) ? MemoryWindowBackend() : X11WindowBackend();
}

}  // namespace qk
