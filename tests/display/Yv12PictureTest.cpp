#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "display/DisplayMode.h"
#include "display/Yv12Picture.h"

namespace {

TEST(Yv12Picture, LayoutOfA704x576Picture) {
    const Yv12Layout layout(704, 576);
    EXPECT_EQ(layout.VOffset(), 405504u);
    EXPECT_EQ(layout.ChromaSize(), 101376u);
    EXPECT_EQ(layout.UOffset(), 506880u);
    EXPECT_EQ(layout.BufferSize(), 608256u);
}

TEST(Yv12Picture, OddSizesRoundTheChromaHalvesDown) {
    const Yv12Layout layout(63, 47);
    EXPECT_EQ(layout.ChromaWidth(), 31);
    EXPECT_EQ(layout.ChromaHeight(), 23);
    EXPECT_EQ(layout.UOffset(), 63u * 47u + 31u * 23u);
    EXPECT_GE(layout.BufferSize(), layout.UOffset() + layout.ChromaSize());
}

TEST(Yv12Picture, BlackTwoByTwo) {
    std::vector<uint8_t> picture(6, 0xAA);
    Yv12Layout(2, 2).FillBlack(picture.data());
    EXPECT_EQ(picture, (std::vector<uint8_t>{0, 0, 0, 0, 128, 128}));
}

TEST(Yv12Picture, CopyPlanesPacksRowsAndPutsVBeforeU) {
    // 4x2 planes with strides wider than the rows.
    const uint8_t y[] = {1, 2, 3, 4, 99, 99, 5, 6, 7, 8, 99, 99};
    const uint8_t u[] = {10, 11, 99};
    const uint8_t v[] = {20, 21, 99};
    std::vector<uint8_t> picture(Yv12Layout(4, 2).BufferSize());
    Yv12Layout(4, 2).CopyPlanes(picture.data(), y, 6, u, 3, v, 3);
    EXPECT_EQ(picture, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 20, 21, 10, 11}));
}

TEST(DisplayMode, OnlyOneAndTwoMakeNoDisplay) {
    for (DisplayMode mode : {0, 3, -1, 7})
        EXPECT_TRUE(DisplayModeMakesDisplay(mode)) << mode;
    EXPECT_FALSE(DisplayModeMakesDisplay(1));
    EXPECT_FALSE(DisplayModeMakesDisplay(2));
}

}  // namespace
