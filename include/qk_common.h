// Common definitions of the qkplayer interfaces: calling convention, export marker and the
// window-system types that cross them.
#ifndef QK_COMMON_H
#define QK_COMMON_H

#include <stdint.h>

#include "qk_version.h"

#if defined(_WIN32) && !defined(_WIN64)
#define QK_CALL __stdcall
#else
#define QK_CALL
#endif

#if defined(QK_BUILDING_LIBRARY)
#define QK_API __attribute__((visibility("default")))
#else
#define QK_API
#endif

#ifdef __cplusplus
#define QK_EXTERN_C extern "C"
#else
#define QK_EXTERN_C
#endif

#define QK_EXPORT QK_EXTERN_C QK_API

// A window: an X11 window id on a desktop, or an in-memory window of the display layer
// (ids from 0xE0000000 up, which are never X11 ids).
typedef uintptr_t QK_HWND;
// The device context handed to a draw callback: a DrawSurface* valid during the call.
typedef void *QK_HDC;

typedef struct QK_RECT {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} QK_RECT;

#endif
