// The window-system names the display and sound layers are written with: the window handle, the
// device context of a draw callback and a rectangle, as hosts see them.
#pragma once

#include "qk_common.h"

using HWND = QK_HWND;
using HDC = QK_HDC;
using RECT = QK_RECT;
