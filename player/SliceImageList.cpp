/*
 * Moves snapshot requests through three lists under one mutex: Add queues them, OnPicture and
 * ServeNext make the oldest current, and OnPicture fills the current one and files it as shown.
 * The time these two return tells the caller where to seek, and -1 means there is nothing to seek
 * for. Renderer creation, drawing and freeing also happen under the mutex, so a slow display holds
 * up every other call.
 */
#include "player/SliceImageList.h"

#include <new>

namespace {

// The nothrow form turns lack of memory into null, which OnPicture handles by keeping the request
// current.
std::unique_ptr<Yv12Picture[]> AllocatePicture(size_t bytes) {
    return std::unique_ptr<Yv12Picture[]>(new (std::nothrow) Yv12Picture[bytes]);
}

bool HasDisplay(const SliceImage &item) { return item.renderer && item.renderer->display; }

}  // namespace

CSliceImageList::CSliceImageList(RendererFactory makeRenderer, PictureAllocator allocate)
    : makeRenderer_(std::move(makeRenderer)),
      allocate_(allocate ? std::move(allocate) : PictureAllocator(&AllocatePicture)) {}

CSliceImageList::~CSliceImageList() { Clear(); }

bool CSliceImageList::TakeFirstOf(Requests &from, HWND window, Requests &to) {
    for (auto it = from.begin(); it != from.end(); ++it) {
        if ((*it)->window == window) {
            // The splice moves the node itself, so the search must stop here: the iterator now
            // belongs to the other list.
            to.splice(to.end(), from, it);
            return true;
        }
    }
    return false;
}

int CSliceImageList::Add(HWND window, int time) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = shown_.begin(); it != shown_.end(); ++it) {
        SliceImage &item = **it;
        if (item.window != window)
            continue;
        if (item.time != time) {
            item.time = time;
            // The item keeps its old picture and renderer, but Redraw passes over it until a new
            // picture brings it back to shown_.
            pending_.splice(pending_.end(), shown_, it);
        }
        return 0;
    }
    // The item is complete before it is linked in, so a failed allocation leaves the lists as they
    // were.
    try {
        auto item = std::make_unique<SliceImage>();
        item->time = time;
        item->window = window;
        pending_.push_back(std::move(item));
    } catch (const std::bad_alloc &) {
        return -1;
    }
    return 0;
}

int CSliceImageList::Remove(HWND window) {
    std::lock_guard<std::mutex> lock(mutex_);
    Requests removed;
    if (!TakeFirstOf(current_, window, removed) && !TakeFirstOf(pending_, window, removed))
        TakeFirstOf(shown_, window, removed);
    // The display goes under the lock, as every call into it.
    if (!removed.empty())
        FreeItem(std::move(removed.front()));
    return 0;
}

int CSliceImageList::OnPicture(uint8_t *const planes[3], const int strides[3], int width,
                               int height) {
    // An unusable picture returns before any list is touched, so no pending request is promoted
    // either.
    if (!planes[0] || !planes[1] || !planes[2] || width <= 0 || height <= 0)
        return -1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!current_.empty()) {
            SliceImage &item = *current_.front();
            if (!item.rendererTried) {
                // Set before the attempt, so a factory that fails or throws is not called again
                // for this request.
                item.rendererTried = true;
                // A request without a display still takes its picture; it is only not drawn.
                try {
                    if (makeRenderer_)
                        item.renderer = makeRenderer_(item.window, width, height);
                } catch (...) {
                    item.renderer.reset();
                }
            }
            const size_t size = Yv12Layout(width, height).BufferSize();
            std::unique_ptr<Yv12Picture[]> picture = allocate_(size);
            // Without memory the request stays current: the next picture tries again.
            if (!picture)
                return -1;
            CopyPicture(picture.get(), planes, strides, width, height);
            // The old picture is replaced only once the new one is fully copied. Size and
            // dimensions change under the same lock, so Redraw never sees them mismatched.
            item.picture = std::move(picture);
            item.pictureSize = size;
            item.width = width;
            item.height = height;
            if (HasDisplay(item))
                item.renderer->display->ShowFrame(item.picture.get(), width, height);
            // Splicing the whole list empties current_, which lets ServeNextLocked promote the
            // next request.
            shown_.splice(shown_.end(), current_);
        }
    }
    // Let go between the two steps, so that a request added meanwhile is chosen at once.
    std::lock_guard<std::mutex> lock(mutex_);
    // With requests for 10 and 20 pending, the first picture is not kept and returns 10, the
    // second is stored for 10 and returns 20, and the third is stored for 20 and returns -1.
    return ServeNextLocked();
}

int CSliceImageList::ServeNext() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ServeNextLocked();
}

int CSliceImageList::ServeNextLocked() {
    // The caller must hold mutex_. Refusing while a request is current keeps current_ at one item
    // at most.
    if (!current_.empty() || pending_.empty())
        return -1;
    current_.splice(current_.end(), pending_, pending_.begin());
    return current_.front()->time;
}

bool CSliceImageList::HasWaitingRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return !current_.empty() || !pending_.empty();
}

int CSliceImageList::Redraw() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto &item : shown_) {
        // Items reach shown_ only through OnPicture, after their picture is stored, so the buffer
        // is never null here.
        if (HasDisplay(*item))
            item->renderer->display->ShowFrame(item->picture.get(), item->width, item->height);
    }
    return 0;
}

int CSliceImageList::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Requests *requests : {&pending_, &shown_, &current_}) {
        for (auto &item : *requests)
            FreeItem(std::move(item));
        requests->clear();
    }
    return 0;
}

void CSliceImageList::Counts(size_t *pending, size_t *current, size_t *shown) {
    std::lock_guard<std::mutex> lock(mutex_);
    *pending = pending_.size();
    *current = current_.size();
    *shown = shown_.size();
}

void CSliceImageList::CopyPicture(Yv12Picture *buffer, uint8_t *const planes[3],
                                  const int strides[3], int width, int height) {
    Yv12Layout(width, height)
        .CopyPlanes(buffer, planes[0], strides[0], planes[1], strides[1], planes[2], strides[2]);
}

void CSliceImageList::FreeItem(std::unique_ptr<SliceImage> item) {
    // The renderer closes and deletes its display; the picture goes with the item.
    item.reset();
}
