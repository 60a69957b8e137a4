// The frame ring: its capacity, the slot on show, the copy into Yv12 pictures, the references
// to decoder frames and re-making.
#include <gtest/gtest.h>

#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "player/FrameRing.h"

namespace {

// A YUV 4:2:0 source with row strides wider than the picture; each plane's pixels are one
// value, the padding another, so a copy that reads padding or swaps planes shows.
struct Source {
    Source(int width, int height, uint8_t y, uint8_t u, uint8_t v, int padding = 16)
        : strides{width + padding, width / 2 + padding, width / 2 + padding} {
        const int rows[3] = {height, height / 2, height / 2};
        const int widths[3] = {width, width / 2, width / 2};
        const uint8_t values[3] = {y, u, v};
        for (int p = 0; p < 3; ++p) {
            bytes[p].assign(size_t(strides[p]) * std::max(rows[p], 1), 0xEE);
            for (int r = 0; r < rows[p]; ++r)
                std::fill_n(bytes[p].begin() + size_t(r) * strides[p], widths[p], values[p]);
            planes[p] = bytes[p].data();
        }
    }
    std::vector<uint8_t> bytes[3];
    uint8_t *planes[3];
    int strides[3];
};

int Put(FrameRing &ring, const Source &s, int width, int height, bool drop = false) {
    return ring.Put(s.planes, s.strides, width, height, drop);
}

}  // namespace

TEST(FrameRing, SevenPicturesWaitAndTheEighthFindsItFull) {
    FrameRing ring;
    ring.Allocate(16, 8);
    Source s(16, 8, 1, 2, 3);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(Put(ring, s, 16, 8), FrameRing::kStored) << i;
    EXPECT_TRUE(ring.IsFull());
    EXPECT_EQ(Put(ring, s, 16, 8), FrameRing::kFull);
    EXPECT_EQ(Put(ring, s, 16, 8, true), FrameRing::kDropped);
    EXPECT_EQ(ring.Waiting(), 7);
    ASSERT_TRUE(ring.Take());
    EXPECT_EQ(Put(ring, s, 16, 8), FrameRing::kStored);
    EXPECT_TRUE(ring.IsFull());
}

// Pictures numbered 1, 2, ... go round the ring twice; whenever the ring is full the picture on
// show must still be the one last taken, so no put ever lands in its slot.
TEST(FrameRing, TheSlotOnShowIsNeverWritten) {
    FrameRing ring;
    ring.Allocate(4, 2);
    uint8_t next = 1;
    uint8_t expectedShown = 0;
    for (int round = 0; round < 16; ++round) {
        while (true) {
            Source s(4, 2, next, 0, 0);
            if (Put(ring, s, 4, 2) != FrameRing::kStored)
                break;
            ++next;
        }
        if (ring.Shown()) {
            EXPECT_EQ(ring.Shown()->planes[0][0], expectedShown) << round;
        }
        ASSERT_TRUE(ring.Take());
        expectedShown = ring.Shown()->planes[0][0];
        EXPECT_EQ(expectedShown, uint8_t(next - 7)) << round;
    }
}

TEST(FrameRing, CopiesYThenVThenUWithoutTheSourcePadding) {
    struct Size {
        int width, height;
    };
    // Odd sizes round their chroma halves down; ASan catches a row too many.
    for (const Size size : {Size{8, 4}, Size{7, 5}, Size{1, 1}, Size{3, 2}, Size{704, 576}}) {
        FrameRing ring;
        ring.Allocate(size.width, size.height);
        Source s(size.width, size.height, 10, 20, 30, 33);
        ASSERT_EQ(Put(ring, s, size.width, size.height), FrameRing::kStored);
        ASSERT_TRUE(ring.Take());
        const Yv12Layout layout(size.width, size.height);
        const uint8_t *picture = ring.Shown()->planes[0];
        std::vector<uint8_t> expected(layout.BufferSize(), 128);
        std::fill_n(expected.begin(), layout.LumaSize(), 10);
        std::fill_n(expected.begin() + layout.VOffset(), layout.ChromaSize(), 30);
        std::fill_n(expected.begin() + layout.UOffset(), layout.ChromaSize(), 20);
        EXPECT_EQ(std::vector<uint8_t>(picture, picture + layout.BufferSize()), expected)
            << size.width << "x" << size.height;
    }
}

// Buffers are made by the first copy into their slot; Allocate of another size lets go of them.
TEST(FrameRing, AllocateEmptiesAndForgetsThePictureOnShow) {
    FrameRing ring;
    ring.Allocate(4, 4);
    EXPECT_EQ(ring.Buffer(0), nullptr);
    Source s(4, 4, 200, 1, 2);
    for (int i = 0; i < 3; ++i)
        Put(ring, s, 4, 4);
    ASSERT_TRUE(ring.Take());
    for (const auto &[width, height] : {std::pair{4, 4}, std::pair{6, 2}}) {
        ring.Allocate(width, height);
        EXPECT_TRUE(ring.IsEmpty());
        EXPECT_EQ(ring.Shown(), nullptr);
        EXPECT_EQ(ring.Width(), width);
        EXPECT_EQ(ring.Buffer(0) != nullptr, width == 4) << width;
    }
    Source wide(6, 2, 7, 8, 9);
    ASSERT_EQ(Put(ring, wide, 6, 2), FrameRing::kStored);
    ASSERT_TRUE(ring.Take());
    EXPECT_EQ(ring.Shown()->planes[0], ring.Buffer(0));
    EXPECT_EQ(ring.Shown()->planes[0][5], 7);
}

// A picture of another size than the buffers is neither copied (it would not fit) nor given a
// slot (the slot would go on show with an old picture).
TEST(FrameRing, APictureOfAnotherSizeTakesNoSlot) {
    FrameRing ring;
    ring.Allocate(4, 2);
    Source big(64, 32, 9, 9, 9);
    EXPECT_EQ(Put(ring, big, 64, 32), FrameRing::kDropped);
    EXPECT_TRUE(ring.IsEmpty());
}

// Without buffers (a Play without window) pictures still pass through the ring, which paces them.
TEST(FrameRing, ARingWithoutBuffersStillCountsPictures) {
    FrameRing ring;
    Source s(8, 8, 1, 1, 1);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(Put(ring, s, 8, 8), FrameRing::kStored);
    EXPECT_EQ(Put(ring, s, 8, 8), FrameRing::kFull);
    EXPECT_TRUE(ring.Take());
    EXPECT_EQ(ring.Shown(), nullptr);
}

// A decoder's frame put with its planes is held by reference, not copied: the picture on show is
// the frame's own planes, and the ring lets go of the frame when its slot takes a copy, when
// the ring is made again or freed, and when it goes.
TEST(FrameRing, HoldsADecoderFrameByReferenceUntilItsSlotIsReused) {
    BasicCodec::FramePtr frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = 16;
    frame->height = 8;
    ASSERT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    for (int p = 0; p < 3; ++p)
        std::fill_n(frame->data[p], frame->linesize[p] * (p ? 4 : 8), uint8_t(40 + p));
    const uint8_t *planes[3] = {frame->data[0], frame->data[1], frame->data[2]};
    auto references = [&] { return av_buffer_get_ref_count(frame->buf[0]); };
    Source copy(16, 8, 1, 2, 3);
    enum class Reuse { CopyIntoTheSlot, Allocate, Free, Destroy };
    for (Reuse reuse : {Reuse::CopyIntoTheSlot, Reuse::Allocate, Reuse::Free, Reuse::Destroy}) {
        auto ring = std::make_unique<FrameRing>();
        ring->Allocate(16, 8);
        ASSERT_EQ(ring->Put(planes, frame->linesize, 16, 8, false, frame.get()),
                  FrameRing::kStored);
        EXPECT_TRUE(ring->HoldsFrame(0));
        EXPECT_EQ(references(), 2);
        // Another size is not held either.
        EXPECT_EQ(ring->Put(planes, frame->linesize, 8, 8, false, frame.get()),
                  FrameRing::kDropped);
        EXPECT_EQ(references(), 2);
        ASSERT_TRUE(ring->Take());
        const RingPicture *shown = ring->Shown();
        ASSERT_NE(shown, nullptr);
        for (int p = 0; p < 3; ++p) {
            EXPECT_EQ(shown->planes[p], frame->data[p]);
            EXPECT_EQ(shown->strides[p], frame->linesize[p]);
        }
        EXPECT_EQ(ring->Buffer(0), nullptr);  // no copy buffer is made
        switch (reuse) {
        case Reuse::CopyIntoTheSlot:
            for (int i = 0; i < FrameRing::kSlots; ++i) {
                ASSERT_EQ(Put(*ring, copy, 16, 8), FrameRing::kStored) << i;
                ASSERT_TRUE(ring->Take());
            }
            EXPECT_FALSE(ring->HoldsFrame(0));
            EXPECT_EQ(ring->Shown()->planes[0], ring->Buffer(0));
            break;
        case Reuse::Allocate: ring->Allocate(16, 8); break;
        case Reuse::Free: ring->Free(); break;
        case Reuse::Destroy: ring.reset(); break;
        }
        EXPECT_EQ(references(), 1) << int(reuse);
    }
}

// A picture stretched beforehand goes into the slot with its picture (the caller gets the
// slot's former one back for the next); a picture put without one shows none.
TEST(FrameRing, AStretchedPictureGoesWithItsPicture) {
    FrameRing ring;
    ring.Allocate(16, 8);
    Source s(16, 8, 90, 100, 110);
    qk::ScalerCache scaler;
    StretchedPicture spare;
    const StretchSizes sizes{16, 8, 8, 4};
    ASSERT_TRUE(spare.Make(s.planes, s.strides, sizes, scaler));
    ASSERT_EQ(ring.Put(s.planes, s.strides, 16, 8, false, nullptr, &spare), FrameRing::kStored);
    EXPECT_EQ(spare.Planes().sizes, StretchSizes{});
    ASSERT_EQ(Put(ring, s, 16, 8), FrameRing::kStored);
    ASSERT_TRUE(ring.Take());
    const StretchedPlanes &stretched = ring.Shown()->stretched;
    ASSERT_EQ(stretched.sizes, sizes);
    const uint8_t values[3] = {90, 100, 110};
    for (int p = 0; p < 3; ++p)
        EXPECT_EQ(stretched.planes[p][stretched.strides[p] - 1], values[p]) << p;
    ASSERT_TRUE(ring.Take());
    EXPECT_EQ(ring.Shown()->stretched.sizes, StretchSizes{});
}
