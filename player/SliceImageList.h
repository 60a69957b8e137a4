// Slice images: still pictures of a recorded file, each taken at a given play time and shown in
// a window of the host's choice through a display of its own. The host's thread adds and removes
// requests and redraws the shown pictures; the file's decode thread hands every decoded picture
// to OnPicture, which makes it the picture of the request being served and names the time of
// the next request, to which the player then seeks. So one request costs two pictures: the first
// after the request makes it current (and the file seeks), the next one becomes its picture.
//
// Every request is in exactly one place: the pending list (served first in, first out), the
// current slot, or the shown list (in the order the pictures were taken). The list owns them all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "display/VideoRenderer.h"
#include "display/Yv12Picture.h"
#include "platform/WindowTypes.h"

// One request and, once taken, its picture. A new request has only its time and window.
struct SliceImage {
    int time = 0;  // whole seconds of play time
    HWND window = 0;
    std::unique_ptr<Yv12Picture[]> picture;
    size_t pictureSize = 0;  // width * height * 3 / 2
    // Made with the first picture and kept when the request is served again; its display (if
    // it has one) shows this request's pictures only.
    std::unique_ptr<CVideoRenderer> renderer;
    bool rendererTried = false;
    int width = 0;
    int height = 0;
};

class CSliceImageList {
public:
    // A renderer with an initialised display for a window at a picture size (no draw callback);
    // null, or one without a display, when none can be made.
    using RendererFactory =
        std::function<std::unique_ptr<CVideoRenderer>(HWND window, int width, int height)>;
    // A picture buffer of that many bytes; null when memory runs out.
    using PictureAllocator = std::function<std::unique_ptr<Yv12Picture[]>(size_t bytes)>;

    explicit CSliceImageList(RendererFactory makeRenderer, PictureAllocator allocate = nullptr);
    CSliceImageList(const CSliceImageList &) = delete;
    CSliceImageList &operator=(const CSliceImageList &) = delete;
    ~CSliceImageList();

    // A picture of window at time. A shown request of the window with the same time changes
    // nothing; with another time it is asked again and keeps its display. Otherwise a new
    // request is queued, also beside a pending or current one of the same window. 0; -1 when
    // memory runs out (nothing changed). Host thread.
    int Add(HWND window, int time);
    // Frees one request of window: the current one, else the first pending, else the first
    // shown. 0 whether or not one was found. Host thread.
    int Remove(HWND window);
    // A decoded picture (planes Y, U, V with their strides): it becomes the picture of the
    // current request, which is shown and joins the shown list; then the first pending request
    // becomes current. The time of the request now current, or -1 when none is. When no buffer
    // can be allocated, the request stays current and -1 comes back (the next picture tries
    // again). Decode thread.
    int OnPicture(uint8_t *const planes[3], const int strides[3], int width, int height);
    // Without a current request, makes the first pending one current: its time; -1 when a
    // request is current already or none is pending. Decode thread.
    int ServeNext();
    // Whether a request waits for its picture (pending or current).
    bool HasWaitingRequests();
    // Shows every shown picture again, front to back. 0. Host thread.
    int Redraw();
    // Frees every request. 0.
    int Clear();

    // Copies height rows of width bytes of Y, then height / 2 rows of width / 2 bytes of V
    // (plane 2) and of U (plane 1), each advancing its source by its stride, one after the other
    // into buffer (the Yv12Picture layout).
    static void CopyPicture(Yv12Picture *buffer, uint8_t *const planes[3], const int strides[3],
                            int width, int height);

    // For tests: how many requests are pending, current (0 or 1) and shown.
    void Counts(size_t *pending, size_t *current, size_t *shown);

private:
    using Requests = std::list<std::unique_ptr<SliceImage>>;

    // Frees the request with its picture and its renderer, which closes its display.
    static void FreeItem(std::unique_ptr<SliceImage> item);
    // Moves the first request of window out of `from` into `to` (no allocation): whether there
    // was one.
    static bool TakeFirstOf(Requests &from, HWND window, Requests &to);
    int ServeNextLocked();

    const RendererFactory makeRenderer_;
    const PictureAllocator allocate_;

    // Guarded by mutex_: the three places of the requests and every call into their displays.
    // Requests move between them by splicing, so serving one allocates no list node.
    std::mutex mutex_;
    Requests shown_;
    Requests pending_;
    Requests current_;  // at most one
};
