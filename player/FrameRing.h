// The ring of eight picture slots between a player's decode thread, which puts decoded
// pictures in, and its display thread, which takes one at a time to show it. At most seven
// pictures wait: the slot just before the read index holds the picture on show and is never
// written while it is shown. A slot holds either a reference to the decoder's own frame (no
// copy: the decoder allocates a new frame while the ring holds this one) or a copy in the
// slot's buffer, which is made when a copy first needs it. The owner guards the ring with its ring
// mutex; only the size is also readable without it.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "codec/FfmpegPtr.h"
#include "display/Yv12Picture.h"
#include "player/StretchedPicture.h"

// The planes of a picture in the ring: Y, U, V with their strides, and the picture already
// stretched for the display when the decode thread made that (sizes all 0 when not).
struct RingPicture {
    const uint8_t *planes[3] = {};
    int strides[3] = {};
    StretchedPlanes stretched;
};

class FrameRing {
public:
    static constexpr int kSlots = 8;

    // Results of Put.
    static constexpr int kStored = 0;
    static constexpr int kDropped = 1;
    static constexpr int kFull = -5;

    // Sets the ring's picture size (letting go of the buffers of another size), then (in every
    // call) empties the ring, lets go of every frame it holds and forgets the picture on show.
    void Allocate(int width, int height);
    // Frees the buffers, lets go of the frames and empties the ring.
    void Free();

    bool IsEmpty() const { return readIndex_ == writeIndex_; }
    bool IsFull() const { return (writeIndex_ + 1) % kSlots == readIndex_; }
    int Waiting() const { return (writeIndex_ - readIndex_ + kSlots) % kSlots; }

    // Puts a YUV 4:2:0 picture (planes Y, U, V with their strides) into the slot at the write
    // index. With `frame`, the decoder's reference-counted frame whose buffers hold the planes,
    // the slot takes a reference to it; otherwise (or when no reference can be taken) the
    // planes are copied into the slot's buffer as a Yv12Picture (Y, V, U). Full: kDropped when
    // dropWhenFull, else kFull, nothing written. A ring never allocated passes the slot on
    // without a copy, so that pictures are still paced. A picture whose size is not the ring's,
    // or whose copy finds no memory for the slot's buffer, takes no slot (kDropped): that slot
    // would otherwise go on show with an old picture in it. A stored picture takes `stretched`
    // along (swapped with the slot's own, which the caller may use for the next).
    int Put(const uint8_t *const planes[3], const int strides[3], int width, int height,
            bool dropWhenFull, const AVFrame *frame = nullptr,
            StretchedPicture *stretched = nullptr);
    // Takes the oldest waiting picture: it becomes the picture on show. False when empty.
    bool Take();

    // The picture last taken; null before the first take, after Allocate and in a ring never
    // allocated.
    const RingPicture *Shown() const { return shown_; }
    int Width() const { return width_.load(std::memory_order_relaxed); }
    int Height() const { return height_.load(std::memory_order_relaxed); }
    size_t BufferSize() const { return bufferSize_; }
    // The slot's copy buffer; null while it holds a frame or has never held a copy.
    const Yv12Picture *Buffer(int slot) const { return buffers_[slot].get(); }
    // Whether the slot holds a reference to a decoder's frame rather than a copy.
    bool HoldsFrame(int slot) const;
    int ReadIndex() const { return readIndex_; }
    int WriteIndex() const { return writeIndex_; }

private:
    void LetGoOfFrames();

    bool allocated_ = false;
    std::array<std::unique_ptr<Yv12Picture[]>, kSlots> buffers_;
    // Each slot's frame reference (empty while the slot holds a copy), made on first use.
    std::array<BasicCodec::FramePtr, kSlots> frames_;
    std::array<StretchedPicture, kSlots> stretched_;
    std::array<RingPicture, kSlots> pictures_;
    const RingPicture *shown_ = nullptr;
    // Written under the owner's ring mutex, read also without it (the picture size getter).
    std::atomic<int> width_{0};
    std::atomic<int> height_{0};
    size_t bufferSize_ = 0;
    int readIndex_ = 0;
    int writeIndex_ = 0;
};
