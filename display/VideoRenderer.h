// What a player or a slice image holds: at most one display, made according to the display
// mode.
#pragma once

#include <memory>

#include "display/DisplayMode.h"
#include "display/ZVDirectDisplay.h"

class CVideoRenderer {
public:
    // Stores a new renderer without a display in `*cell` (null when it cannot be made).
    static void Create(CVideoRenderer **cell);
    // For modes that make a display: a CDirectDraw installed in the renderer of `*cell` and
    // initialised; returns Init's result (the display stays installed whatever it is).
    // -1 when the cell holds no renderer, for modes 1 and 2, and when no display can be made.
    static int CreateDisplay(DisplayMode mode, CVideoRenderer **cell, HWND window, int width,
                             int height);

    // Closes and destroys the display; the renderer stays without one.
    void Close();
    ~CVideoRenderer() { Close(); }

    // Owned; null while the renderer has no display.
    std::unique_ptr<CZVDirectDisplay> display;
};
