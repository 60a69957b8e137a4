// The ring of eight picture buffers between a player's decode thread, which puts decoded
// pictures in, and its display thread, which takes one at a time to show it. At most seven
// pictures wait: the slot just before the read index holds the picture on show and is never
// written while it is shown. The owner guards the ring with its ring mutex; only the size is
// also readable without it.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "display/Yv12Picture.h"

class FrameRing {
public:
    static constexpr int kSlots = 8;

    // Results of Put.
    static constexpr int kStored = 0;
    static constexpr int kDropped = 1;
    static constexpr int kFull = -5;

    // Makes the buffers again when the size differs from the ring's, then (in every call)
    // blackens each buffer, empties the ring and forgets the picture on show. False when the
    // buffers could not be made: the ring is then left without buffers and of size 0 x 0.
    bool Allocate(int width, int height);
    // Frees the buffers and empties the ring.
    void Free();

    bool IsEmpty() const { return readIndex_ == writeIndex_; }
    bool IsFull() const { return (writeIndex_ + 1) % kSlots == readIndex_; }
    int Waiting() const { return (writeIndex_ - readIndex_ + kSlots) % kSlots; }

    // Puts a YUV 4:2:0 picture (planes Y, U, V with their strides) into the slot at the write
    // index, stored as a Yv12Picture (Y, V, U). Full: kDropped when dropWhenFull, else kFull,
    // nothing written. A ring without buffers (never allocated) passes the slot on without a
    // copy, so that pictures are still paced. A picture whose size is not the ring's is not
    // copied and takes no slot (kDropped): that slot would otherwise go on show with an old
    // picture in it.
    int Put(const uint8_t *const planes[3], const int strides[3], int width, int height,
            bool dropWhenFull);
    // Takes the oldest waiting picture: it becomes the picture on show. False when empty.
    bool Take();

    // The picture last taken; null before the first take, after Allocate and without buffers.
    const Yv12Picture *Shown() const { return shown_; }
    bool HasBuffers() const { return buffers_[0] != nullptr; }
    int Width() const { return width_.load(std::memory_order_relaxed); }
    int Height() const { return height_.load(std::memory_order_relaxed); }
    size_t BufferSize() const { return bufferSize_; }
    const Yv12Picture *Buffer(int slot) const { return buffers_[slot].get(); }
    int ReadIndex() const { return readIndex_; }
    int WriteIndex() const { return writeIndex_; }

private:
    std::array<std::unique_ptr<Yv12Picture[]>, kSlots> buffers_;
    const Yv12Picture *shown_ = nullptr;
    // Written under the owner's ring mutex, read also without it (the picture size getter).
    std::atomic<int> width_{0};
    std::atomic<int> height_{0};
    size_t bufferSize_ = 0;
    int readIndex_ = 0;
    int writeIndex_ = 0;
};
