// The frame ring: its capacity, the slot on show, the copy into Yv12 pictures and re-making.
#include <gtest/gtest.h>

#include <vector>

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
    ASSERT_TRUE(ring.Allocate(16, 8));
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
    ASSERT_TRUE(ring.Allocate(4, 2));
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
            EXPECT_EQ(ring.Shown()[0], expectedShown) << round;
        }
        ASSERT_TRUE(ring.Take());
        expectedShown = ring.Shown()[0];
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
        ASSERT_TRUE(ring.Allocate(size.width, size.height));
        Source s(size.width, size.height, 10, 20, 30, 33);
        ASSERT_EQ(Put(ring, s, size.width, size.height), FrameRing::kStored);
        ASSERT_TRUE(ring.Take());
        const Yv12Layout layout(size.width, size.height);
        const uint8_t *picture = ring.Shown();
        std::vector<uint8_t> expected(layout.BufferSize(), 128);
        std::fill_n(expected.begin(), layout.LumaSize(), 10);
        std::fill_n(expected.begin() + layout.VOffset(), layout.ChromaSize(), 30);
        std::fill_n(expected.begin() + layout.UOffset(), layout.ChromaSize(), 20);
        EXPECT_EQ(std::vector<uint8_t>(picture, picture + layout.BufferSize()), expected)
            << size.width << "x" << size.height;
    }
}

TEST(FrameRing, AllocateEmptiesBlackensAndForgetsThePictureOnShow) {
    FrameRing ring;
    ASSERT_TRUE(ring.Allocate(4, 4));
    Source s(4, 4, 200, 1, 2);
    for (int i = 0; i < 3; ++i)
        Put(ring, s, 4, 4);
    ASSERT_TRUE(ring.Take());
    for (const auto &[width, height] : {std::pair{4, 4}, std::pair{6, 2}}) {
        ASSERT_TRUE(ring.Allocate(width, height));
        EXPECT_TRUE(ring.IsEmpty());
        EXPECT_EQ(ring.Shown(), nullptr);
        EXPECT_EQ(ring.Width(), width);
        const Yv12Layout layout(width, height);
        for (int slot = 0; slot < FrameRing::kSlots; ++slot) {
            const uint8_t *b = ring.Buffer(slot);
            EXPECT_EQ(b[0], 0);
            EXPECT_EQ(b[layout.LumaSize() - 1], 0);
            EXPECT_EQ(b[layout.VOffset()], 128);
            EXPECT_EQ(b[layout.BufferSize() - 1], 128);
        }
    }
}

// A picture of another size than the buffers is neither copied (it would not fit) nor given a
// slot (the slot would go on show with an old picture).
TEST(FrameRing, APictureOfAnotherSizeTakesNoSlot) {
    FrameRing ring;
    ASSERT_TRUE(ring.Allocate(4, 2));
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
