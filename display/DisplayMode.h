// The display mode given to Play: whether a player makes a display in its window.
#pragma once

#include <cstdint>

// Any value is accepted; 1 and 2 mean "no display", every other value a display in the window.
using DisplayMode = int32_t;

constexpr DisplayMode kDisplayModeWindow = 0;  // what Play without a mode passes

constexpr bool DisplayModeMakesDisplay(DisplayMode mode) { return mode != 1 && mode != 2; }
