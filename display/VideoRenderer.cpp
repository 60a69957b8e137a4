/*
 * Fills the caller's cell with a renderer, then installs and initialises a display in it, so
 * Create must come before CreateDisplay.
 */
#include "display/VideoRenderer.h"

#include <new>

#include "display/DirectDraw.h"

void CVideoRenderer::Create(CVideoRenderer **cell) {
    if (cell)
        *cell = new (std::nothrow) CVideoRenderer();
}

int CVideoRenderer::CreateDisplay(DisplayMode mode, CVideoRenderer **cell, HWND window, int width,
                                  int height) {
    if (!cell || !*cell || !DisplayModeMakesDisplay(mode))
        return -1;
    CVideoRenderer *renderer = *cell;
    // The old display is closed before its successor exists, so two never share the window.
    renderer->Close();
    renderer->display.reset(new (std::nothrow) CDirectDraw());
    if (!renderer->display)
        return -1;
    return renderer->display->Init(window, width, height);
}

void CVideoRenderer::Close() {
    if (display) {
        display->Close();
        display.reset();
    }
}
