// The window-system names the display and sound layers are written with: the window handle, the
// device context of a draw callback and a rectangle, as hosts see them, and the result code that
// the calls of both layers return (0 for success, negative for a failure).
#pragma once

#include <cstdint>

#include "qk_common.h"

using HRESULT = int32_t;

using HWND = QK_HWND;
using HDC = QK_HDC;
using RECT = QK_RECT;
