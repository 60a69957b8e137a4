// The slice-image list on its own: the way of a request from pending to current to shown, what
// a display of its own shows, removal in each place, failures of memory and display, the copy
// of a picture, and redraws on one thread while pictures arrive on another.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "EngineTestSupport.h"
#include "player/SliceImageList.h"

namespace enginetest {
namespace {

constexpr HWND kA = 0xA, kB = 0xB;

// A list whose renderers are the recording ones of the player tests, each logged as made.
class SliceImageListTest : public ::testing::Test {
protected:
    CSliceImageList::RendererFactory Factory() {
        return [this](HWND window, int width, int height) {
            {
                std::lock_guard<std::mutex> lock(output_.mutex);
                output_.renderers.push_back({kDisplayModeWindow, window, width, height});
            }
            auto renderer = std::make_unique<CVideoRenderer>();
            renderer->display = std::make_unique<RecordingDisplay>(output_, window);
            return renderer;
        };
    }
    // Hands the list a 16x8 picture whose luma is y: OnPicture's result.
    static int Deliver(CSliceImageList &list, uint8_t y) {
        ScriptFrame f = Picture(16, 8, y);
        CodecFrame frame;
        ToCodecFrame(f, frame);
        return list.OnPicture(frame.planes, frame.strides, f.width, f.height);
    }
    static std::vector<size_t> Counts(CSliceImageList &list) {
        size_t pending, current, shown;
        list.Counts(&pending, &current, &shown);
        return {pending, current, shown};
    }
    using Shows = OutputLog::Shows;

    OutputLog output_;
};

// Each picture makes the next request current (its time is the seek); the one after it becomes
// that request's picture.
TEST_F(SliceImageListTest, EachRequestCostsTwoPicturesAndIsShownInItsWindow) {
    CSliceImageList list(Factory());
    EXPECT_EQ(Deliver(list, 1), -1);  // nothing asked: the picture is not used
    EXPECT_EQ(list.Add(kA, 10), 0);
    EXPECT_EQ(list.Add(kB, 20), 0);
    EXPECT_EQ(Counts(list), (std::vector<size_t>{2, 0, 0}));
    EXPECT_EQ(Deliver(list, 2), 10);
    EXPECT_EQ(Deliver(list, 3), 20);  // A took picture 3
    EXPECT_EQ(Deliver(list, 4), -1);  // B took picture 4
    EXPECT_EQ(Counts(list), (std::vector<size_t>{0, 0, 2}));
    EXPECT_EQ(output_.Shown(), (Shows{{kA, 3}, {kB, 4}}));
    EXPECT_EQ(output_.renderers.size(), 2u);

    // Asked again with the same time: nothing changes. With another time: the same display
    // shows the new picture.
    EXPECT_EQ(list.Add(kA, 10), 0);
    EXPECT_EQ(Counts(list), (std::vector<size_t>{0, 0, 2}));
    EXPECT_EQ(list.Add(kA, 30), 0);
    EXPECT_EQ(Counts(list), (std::vector<size_t>{1, 0, 1}));
    EXPECT_EQ(Deliver(list, 5), 30);
    EXPECT_EQ(Deliver(list, 6), -1);
    EXPECT_EQ(output_.Shown(), (Shows{{kA, 3}, {kB, 4}, {kA, 6}}));
    EXPECT_EQ(output_.renderers.size(), 2u);

    // Redraw shows every shown picture again, in the order they were taken.
    EXPECT_EQ(list.Redraw(), 0);
    EXPECT_EQ(output_.Shown(), (Shows{{kA, 3}, {kB, 4}, {kA, 6}, {kB, 4}, {kA, 6}}));
}

TEST_F(SliceImageListTest, TwoRequestsOfOneWindowAreServedInTurnEachWithItsOwnDisplay) {
    CSliceImageList list(Factory());
    list.Add(kA, 5);
    list.Add(kA, 8);
    EXPECT_EQ(Deliver(list, 1), 5);
    EXPECT_EQ(Deliver(list, 2), 8);
    EXPECT_EQ(Deliver(list, 3), -1);
    EXPECT_EQ(output_.Shown(), (Shows{{kA, 2}, {kA, 3}}));
    EXPECT_EQ(output_.renderers.size(), 2u);
    // A further request of the window finds the first shown one.
    list.Add(kA, 9);
    EXPECT_EQ(Counts(list), (std::vector<size_t>{1, 0, 1}));
}

// One request goes per call, from the current slot first, then the pending list, then the shown
// one; each is freed with its display closed (ASan sees any leak).
TEST_F(SliceImageListTest, RemoveFreesOneRequestWhereverItIs) {
    CSliceImageList list(Factory());
    list.Add(kA, 1);
    list.Add(kB, 2);
    list.Add(kA, 3);
    list.Add(kA, 4);
    ASSERT_EQ(Deliver(list, 1), 1);
    ASSERT_EQ(Deliver(list, 2), 2);  // A shown, B current, A and A pending
    EXPECT_EQ(Counts(list), (std::vector<size_t>{2, 1, 1}));

    EXPECT_EQ(list.Remove(kB), 0);  // the current one, while its seek is under way
    EXPECT_EQ(Counts(list), (std::vector<size_t>{2, 0, 1}));
    EXPECT_EQ(Deliver(list, 3), 3);  // no picture taken: the next pending request is current
    EXPECT_EQ(output_.Shown(), (Shows{{kA, 2}}));

    EXPECT_EQ(list.Remove(kA), 0);  // the current one again (time 3), never taken
    EXPECT_EQ(list.Remove(kA), 0);  // the pending one (time 4)
    EXPECT_EQ(Counts(list), (std::vector<size_t>{0, 0, 1}));
    EXPECT_EQ(output_.closes.load(), 0);  // none of these had a display
    EXPECT_EQ(list.Remove(kA), 0);        // the shown one, with its display
    EXPECT_EQ(Counts(list), (std::vector<size_t>{0, 0, 0}));
    EXPECT_EQ(output_.closes.load(), 1);
    EXPECT_EQ(list.Remove(kA), 0);  // nothing left: nothing changes
    EXPECT_EQ(Deliver(list, 4), -1);
}

TEST_F(SliceImageListTest, WithoutMemoryTheRequestStaysCurrentAndTheNextPictureTriesAgain) {
    int failures = 1;
    CSliceImageList list(Factory(), [&failures](size_t bytes) {
        return failures-- > 0 ? nullptr : std::unique_ptr<Yv12Picture[]>(new Yv12Picture[bytes]);
    });
    list.Add(kA, 10);
    list.Add(kB, 20);
    ASSERT_EQ(Deliver(list, 1), 10);
    EXPECT_EQ(Deliver(list, 2), -1);
    EXPECT_EQ(Counts(list), (std::vector<size_t>{1, 1, 0}));
    EXPECT_EQ(Deliver(list, 3), 20);
    EXPECT_EQ(output_.Shown(), (Shows{{kA, 3}}));
    EXPECT_EQ(output_.renderers.size(), 1u);  // made once, on the first try
}

// A renderer that cannot be made, or one without a display: the picture is still taken and the
// request shown; it is only never drawn.
TEST_F(SliceImageListTest, ARequestWithoutDisplayStillTakesItsPicture) {
    int made = 0;
    CSliceImageList list([&made](HWND, int, int) -> std::unique_ptr<CVideoRenderer> {
        switch (made++) {
        case 0: return nullptr;
        case 1: return std::make_unique<CVideoRenderer>();
        default: throw std::runtime_error("no display");
        }
    });
    for (HWND w : {kA, kB, HWND(0xC)})
        list.Add(w, 1);
    EXPECT_EQ(Deliver(list, 1), 1);
    EXPECT_EQ(Deliver(list, 2), 1);
    EXPECT_EQ(Deliver(list, 3), 1);
    EXPECT_EQ(Deliver(list, 4), -1);
    EXPECT_EQ(Counts(list), (std::vector<size_t>{0, 0, 3}));
    EXPECT_EQ(list.Redraw(), 0);
    EXPECT_EQ(made, 3);
}

// Y, then V (plane 2), then U (plane 1), each row width (or width / 2) bytes of its source row.
TEST_F(SliceImageListTest, CopyPictureWritesYThenVThenUWithoutTheStrideGaps) {
    constexpr int kWidth = 5, kHeight = 3;
    std::vector<uint8_t> y(kHeight * 8, 0xEE), u(1 * 4, 0xEE), v(1 * 6, 0xEE);
    for (int r = 0; r < kHeight; ++r)
        for (int c = 0; c < kWidth; ++c)
            y[r * 8 + c] = uint8_t(10 * r + c);
    u[0] = 0x51, u[1] = 0x52;
    v[0] = 0x71, v[1] = 0x72;
    uint8_t *planes[3] = {y.data(), u.data(), v.data()};
    const int strides[3] = {8, 4, 6};
    std::vector<uint8_t> buffer(Yv12Layout(kWidth, kHeight).BufferSize() + 1, 0xCC);
    CSliceImageList::CopyPicture(buffer.data(), planes, strides, kWidth, kHeight);
    const std::vector<uint8_t> expected = {0,    1,    2,    3,    4,    10,   11,  12,
                                           13,   14,   20,   21,   22,   23,   24,  0x71,
                                           0x72, 0x51, 0x52, 0xCC, 0xCC, 0xCC, 0xCC};
    EXPECT_EQ(buffer, expected);
}

// The host's adds and redraws and the decode thread's pictures meet only under the list's lock
// (TSan); every request is served, each picture reaches its display.
TEST_F(SliceImageListTest, RedrawAndAddAgainstPicturesOnAnotherThread) {
    constexpr int kEarly = 100, kLate = 50;
    CSliceImageList list(Factory());
    for (int i = 0; i < kEarly; ++i)
        list.Add(HWND(0x100 + i % 4), i);
    std::atomic<bool> added{false};
    std::atomic<int> redraws{0};
    std::thread host([&] {
        for (int i = 0; i < kLate; ++i) {
            list.Add(HWND(0x200 + i), i);
            list.Redraw();
            ++redraws;
        }
        added = true;
    });
    std::thread decode([&] {
        for (int pictures = 0; !added.load() || list.HasWaitingRequests(); ++pictures) {
            if (Deliver(list, uint8_t(pictures)) < 0)
                std::this_thread::yield();
        }
    });
    host.join();
    decode.join();
    EXPECT_EQ(Counts(list), (std::vector<size_t>{0, 0, kEarly + kLate}));
    std::lock_guard<std::mutex> lock(output_.mutex);
    EXPECT_EQ(output_.renderers.size(), size_t(kEarly + kLate));
    EXPECT_GE(output_.shownFirstBytes.size(), size_t(kEarly + kLate));
    EXPECT_EQ(redraws.load(), kLate);
}

}  // namespace
}  // namespace enginetest
