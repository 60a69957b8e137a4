// Display types that hosts see: the device context handed to a draw callback.
#ifndef QK_DISPLAY_H
#define QK_DISPLAY_H

#include <stdint.h>

// FourCC of a DrawSurface whose pixels are 4 bytes each in the order B, G, R, X.
#define QK_DRAW_SURFACE_BGRX 0x58524742u

// What the HDC of a draw callback points at: the back buffer, valid only during the call.
// Rows run top-down, `stride` bytes apart; `size` is sizeof(DrawSurface).
typedef struct DrawSurface {
    uint32_t size;
    uint8_t *pixels;
    int32_t stride;
    int32_t width;
    int32_t height;
    uint32_t format;
} DrawSurface;

#endif
