// The display interface that players and slice images work through, and the callback that
// lets the host draw over each picture.
#pragma once

#include <cstdint>

#include "display/Yv12Picture.h"
#include "platform/WindowTypes.h"

// Called after a picture has been stretched onto the back buffer and before it is presented:
// (device context of the back buffer, a DrawSurface* valid only during the call; user value).
using DisplayDrawCallback = void (*)(HDC dc, void *user);

class CZVDirectDisplay {
public:
    virtual ~CZVDirectDisplay() = default;
    virtual int Init(HWND, int /*width*/, int /*height*/) { return 0; }
    virtual int SetDrawCallback(DisplayDrawCallback callback, void *user) {
        drawCallback_ = callback;
        callbackUser_ = user;
        return 0;
    }
    // `picture` is never null and comes with its own width and height.
    virtual void ShowFrame(const Yv12Picture *, int /*width*/, int /*height*/) {}
    virtual void Clear() {}
    // The part of the picture (in pixels of the video surface) to stretch over the window;
    // null for the whole picture.
    virtual int SetShowRect(const RECT *) { return -1; }
    virtual int PrepareClear() { return 0; }
    virtual void Close() {}
    virtual void SetWindowMode(int) {}
    // `param` points at five 32-bit integers.
    virtual void SetLookAtParam(int, const int32_t * /*param*/) {}
    virtual void DrawOverlay() {}
    virtual void ReservedHook(int32_t, int32_t, int32_t) {}

    // The last ShowFrame put its picture into the window (false when the window is hidden,
    // gone or was never one, and before the first ShowFrame).
    bool ShownInWindow() const { return shownInWindow_; }

protected:
    HWND window_ = 0;
    DisplayDrawCallback drawCallback_ = nullptr;
    void *callbackUser_ = nullptr;
    RECT showRect_{0, 0, 0, 0};
    // Null: the whole video surface is the source of the stretch; else &showRect_.
    RECT *sourceRect_ = nullptr;
    bool shownInWindow_ = false;
};
