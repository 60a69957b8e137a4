/*
 * Passes pictures from Put to Take through two indices that wrap at kSlots. Put fills the slot at
 * writeIndex_, by reference or by copy, and only then moves that index on; Take points shown_ at
 * the slot at readIndex_ and moves past it. Allocate and Free return both indices to 0 and clear
 * shown_, so no slot left from before can be taken.
 */
#include "player/FrameRing.h"

#include <new>
#include <utility>

extern "C" {
#include <libavutil/frame.h>
}

void FrameRing::Allocate(int width, int height) {
    if (width != Width() || height != Height() || !allocated_) {
        Free();
        width_ = width;
        height_ = height;
        bufferSize_ = Yv12Layout(width, height).BufferSize();
        allocated_ = true;
    }
    // Needed when the size is unchanged: Free was skipped, so slots may still hold decoder frames,
    // while their copy buffers stay for reuse.
    LetGoOfFrames();
    readIndex_ = writeIndex_ = 0;
    shown_ = nullptr;
}

void FrameRing::Free() {
    for (auto &buffer : buffers_)
        buffer.reset();
    for (auto &stretched : stretched_)
        stretched.Free();
    LetGoOfFrames();
    allocated_ = false;
    width_ = 0;
    height_ = 0;
    bufferSize_ = 0;
    readIndex_ = writeIndex_ = 0;
    shown_ = nullptr;
}

void FrameRing::LetGoOfFrames() {
    for (auto &frame : frames_)
        if (frame)
            av_frame_unref(frame.get());
}

int FrameRing::Put(const uint8_t *const planes[3], const int strides[3], int width, int height,
                   bool dropWhenFull, const AVFrame *frame, StretchedPicture *stretched) {
    // With readIndex_ 0 and writeIndex_ 7, (7 + 1) % 8 is 0: full with seven waiting, and slot 7,
    // taken last, stays unwritten.
    if (IsFull())
        return dropWhenFull ? kDropped : kFull;
    if (allocated_) {
        if (width != Width() || height != Height() || !planes[0] || !planes[1] || !planes[2])
            return kDropped;
        RingPicture &picture = pictures_[writeIndex_];
        BasicCodec::FramePtr &held = frames_[writeIndex_];
        std::unique_ptr<Yv12Picture[]> &buffer = buffers_[writeIndex_];
        if (held)
            av_frame_unref(held.get());
        if (frame && !held)
            held.reset(av_frame_alloc());
        // When either the allocation or the reference fails, the copy below takes over.
        if (frame && held && av_frame_ref(held.get(), frame) == 0) {
            buffer.reset();
            for (int p = 0; p < 3; ++p) {
                picture.planes[p] = planes[p];
                picture.strides[p] = strides[p];
            }
        } else {
            const Yv12Layout layout(width, height);
            if (!buffer) {
                // Black, as the bytes past the planes of an odd size stay.
                buffer.reset(new (std::nothrow) Yv12Picture[bufferSize_]);
                if (!buffer)
                    return kDropped;
                layout.FillBlack(buffer.get());
            }
            layout.CopyPlanes(buffer.get(), planes[0], strides[0], planes[1], strides[1], planes[2],
                              strides[2]);
            picture = {{layout.Y(buffer.get()), layout.U(buffer.get()), layout.V(buffer.get())},
                       {width, layout.ChromaWidth(), layout.ChromaWidth()}};
        }
        if (stretched)
            std::swap(stretched_[writeIndex_], *stretched);
        else
            stretched_[writeIndex_].Clear();
        // Read after the swap, so that the planes are those of the picture this slot now owns.
        picture.stretched = stretched_[writeIndex_].Planes();
    }
    writeIndex_ = (writeIndex_ + 1) % kSlots;
    return kStored;
}

// An unreferenced AVFrame stays allocated for reuse, so buf[0] tells whether it holds data.
bool FrameRing::HoldsFrame(int slot) const { return frames_[slot] && frames_[slot]->buf[0]; }

bool FrameRing::Take() {
    if (IsEmpty())
        return false;
    shown_ = allocated_ ? &pictures_[readIndex_] : nullptr;
    readIndex_ = (readIndex_ + 1) % kSlots;
    return true;
}
