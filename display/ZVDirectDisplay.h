// The display interface that players and slice images work through, and the callback that
// lets the host draw over each picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "display/Yv12Picture.h"
#include "platform/WindowTypes.h"

// How a display stretches whole pictures onto its back buffer: the picture's top left
// sourceWidth x sourceHeight to width x height; all 0 when it does not (or not yet).
struct StretchSizes {
    int sourceWidth = 0;
    int sourceHeight = 0;
    int width = 0;
    int height = 0;
    bool operator==(const StretchSizes &) const = default;
};

// A picture already stretched as `sizes` says, in YUV 4:2:0 planes (Y, U, V with strides).
struct StretchedPlanes {
    const uint8_t *planes[3] = {};
    int strides[3] = {};
    StretchSizes sizes;
};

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
    // A YUV 4:2:0 picture given by its planes (Y, U, V with their strides, none null). Planes
    // that lie as a Yv12Picture's (Y, then V, then U, rows without gaps) go to ShowFrame as they
    // are; others are copied into one first (nothing is shown when that memory runs out).
    // `stretched`, when given, is the same picture stretched as LastStretch() said; a display
    // that still stretches so takes it in place of stretching the picture again.
    virtual void ShowPicture(const uint8_t *const planes[3], const int strides[3], int width,
                             int height, const StretchedPlanes *stretched = nullptr);
    // How the last picture shown was stretched, where a picture stretched so beforehand would
    // serve; all 0 otherwise.
    virtual StretchSizes LastStretch() const { return {}; }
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
    // Whether the planes lie as those of a Yv12Picture of width x height.
    static bool LieAsYv12Picture(const uint8_t *const planes[3], const int strides[3], int width,
                                 int height);
    // The planes copied into a picture of this display's own; null when memory runs out.
    const Yv12Picture *CopyToPicture(const uint8_t *const planes[3], const int strides[3],
                                     int width, int height);

    HWND window_ = 0;
    DisplayDrawCallback drawCallback_ = nullptr;
    void *callbackUser_ = nullptr;
    RECT showRect_{0, 0, 0, 0};
    // Null: the whole video surface is the source of the stretch; else &showRect_.
    RECT *sourceRect_ = nullptr;
    bool shownInWindow_ = false;

private:
    std::unique_ptr<Yv12Picture[]> copy_;
    size_t copySize_ = 0;
};
