#include "player/FrameRing.h"

#include <new>

bool FrameRing::Allocate(int width, int height) {
    const Yv12Layout layout(width, height);
    if (width != Width() || height != Height() || !HasBuffers()) {
        Free();
        for (auto &buffer : buffers_) {
            buffer.reset(new (std::nothrow) Yv12Picture[layout.BufferSize()]);
            if (!buffer) {
                Free();
                return false;
            }
        }
        width_ = width;
        height_ = height;
        bufferSize_ = layout.BufferSize();
    }
    for (auto &buffer : buffers_)
        layout.FillBlack(buffer.get());
    readIndex_ = writeIndex_ = 0;
    shown_ = nullptr;
    return true;
}

void FrameRing::Free() {
    for (auto &buffer : buffers_)
        buffer.reset();
    width_ = 0;
    height_ = 0;
    bufferSize_ = 0;
    readIndex_ = writeIndex_ = 0;
    shown_ = nullptr;
}

int FrameRing::Put(const uint8_t *const planes[3], const int strides[3], int width, int height,
                   bool dropWhenFull) {
    if (IsFull())
        return dropWhenFull ? kDropped : kFull;
    if (Yv12Picture *slot = buffers_[writeIndex_].get()) {
        if (width != Width() || height != Height() || !planes[0] || !planes[1] || !planes[2])
            return kDropped;
        Yv12Layout(width, height)
            .CopyPlanes(slot, planes[0], strides[0], planes[1], strides[1], planes[2], strides[2]);
    }
    writeIndex_ = (writeIndex_ + 1) % kSlots;
    return kStored;
}

bool FrameRing::Take() {
    if (IsEmpty())
        return false;
    shown_ = buffers_[readIndex_].get();
    readIndex_ = (readIndex_ + 1) % kSlots;
    return true;
}
