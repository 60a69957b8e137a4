// Play control with the display thread running: rates and speed, Play, Stop, window moves,
// Refresh, the re-entry rules of the host's callbacks and the setters that wait for them.
#include <gtest/gtest.h>

#include <future>

#include "EngineTestSupport.h"
#include "platform/DiagnosticOutput.h"
#include "platform/testing/ManualClock.h"
#include "player/AVPlayer.h"

namespace enginetest {
namespace {

constexpr HWND kWindow = 0x1234;
constexpr HWND kOtherWindow = 0x5678;

class PlayControlTest : public ::testing::Test {
protected:
    void SetUp() override { CurrentDecoderLog() = &decoderLog_; }
    void TearDown() override {
        player_.reset();
        CurrentDecoderLog() = nullptr;
    }
    CAVPlayer &OpenLive(int frameRate = 0) {
        player_ = std::make_unique<CAVPlayer>(RecordingSeams(output_));
        StreamFrameInfo info{};
        info.videoCode = 96;
        info.frameRate = uint16_t(frameRate);
        EXPECT_EQ(player_->OpenStream(&info), 0);
        return *player_;
    }
    int Offer(ScriptFrame f) {
        CodecFrame frame;
        ToCodecFrame(f, frame);
        return player_->OnStreamFrame(&frame);
    }
    size_t Shown() {
        std::lock_guard<std::mutex> lock(output_.mutex);
        return output_.shownFirstBytes.size();
    }

    DecoderLog decoderLog_;
    OutputLog output_;
    std::unique_ptr<CAVPlayer> player_;
};

}  // namespace

TEST_F(PlayControlTest, RatesAndTheSpeedInForce) {
    CAVPlayer &p = OpenLive(30);
    EXPECT_EQ(p.GetBaseFrameRate(), 25);
    EXPECT_EQ(p.GetSpeed(), 1);
    EXPECT_EQ(p.SetSpeed(16), -1);
    EXPECT_EQ(p.SetSpeed(2), 0);
    EXPECT_EQ(p.GetDisplayFrameRate(), 50);
    // The first Play takes the stream's rate; that rate is then normal speed.
    ASSERT_EQ(p.Play(0, 0), 0);
    EXPECT_EQ(p.GetBaseFrameRate(), 30);
    EXPECT_EQ(p.GetDisplayFrameRate(), 30);
    EXPECT_EQ(p.GetSpeed(), 1);
    EXPECT_EQ(p.SetSpeed(2), 0);
    EXPECT_EQ(p.GetDisplayFrameRate(), 60);
    StreamFrameInfo info{};
    info.frameRate = 200;
    p.SetStreamInfo(&info);
    EXPECT_EQ(p.GetDisplayFrameRate(), 60);
    info.frameRate = 199;
    p.SetStreamInfo(&info);
    EXPECT_EQ(p.GetDisplayFrameRate(), 199);
    EXPECT_EQ(p.GetBaseFrameRate(), 30);
    EXPECT_EQ(p.GetSpeed(), 1);
    EXPECT_EQ(p.SetSpeed(-8), 0);
    EXPECT_EQ(p.GetDisplayFrameRate(), 3);
}

TEST_F(PlayControlTest, PlayShowsPicturesAndStopEndsTheDisplayThread) {
    std::vector<std::string> debug;
    std::mutex debugMutex;
    qk::SetDebugSink([&](const std::string &t) {
        std::lock_guard<std::mutex> lock(debugMutex);
        debug.push_back(t);
    });
    CAVPlayer &p = OpenLive();
    EXPECT_EQ(Offer(Picture(16, 8)), 1);  // before Play: dropped
    ASSERT_EQ(p.Play(0, kWindow), 0);
    EXPECT_TRUE(p.HasDisplayThread());
    for (uint8_t i = 1; i <= 3; ++i) {
        EXPECT_EQ(Offer(Picture(16, 8, i)), 0);
        ASSERT_TRUE(WaitFor([&] { return Shown() == i; }));
    }
    EXPECT_EQ(output_.shownFirstBytes, (std::vector<uint8_t>{1, 2, 3}));
    ASSERT_EQ(output_.renderers.size(), 1u);
    EXPECT_EQ(output_.renderers[0].window, kWindow);
    EXPECT_EQ(output_.renderers[0].width, 16);
    EXPECT_EQ(p.Refresh(), 0);
    EXPECT_EQ(Shown(), 4u);
    ASSERT_EQ(p.Stop(), 0);
    EXPECT_FALSE(p.HasDisplayThread());
    EXPECT_EQ(p.Window(), 0u);
    EXPECT_GE(output_.clears.load(), 1);
    EXPECT_EQ(p.Refresh(), -1);  // no window: the old picture stays out of it
    EXPECT_EQ(p.Stop(), 0);
    // The next frame while stopped closes the display.
    EXPECT_EQ(Offer(Picture(16, 8)), 1);
    EXPECT_FALSE(p.HasRenderer());
    player_.reset();
    qk::SetDebugSink({});
    EXPECT_EQ(
        std::count(debug.begin(), debug.end(), "+++++++++++++++Display Thread Exit+++++++++++++\n"),
        1);
    EXPECT_EQ(std::count(debug.begin(), debug.end(), "333333333333333333333333333333\n"), 1);
}

TEST_F(PlayControlTest, PlayOnAnotherWindowMovesThePictureWithoutEmptyingTheRing) {
    CAVPlayer &p = OpenLive();
    ASSERT_EQ(p.Play(0, kWindow), 0);
    p.Pause(1);
    for (uint8_t i = 1; i <= 3; ++i)
        Offer(Picture(16, 8, i));
    ASSERT_EQ(p.Play(0, kOtherWindow), 0);
    EXPECT_TRUE(p.IsPaused());  // another Play does not resume
    ASSERT_EQ(output_.renderers.size(), 2u);
    EXPECT_EQ(output_.renderers[1].window, kOtherWindow);
    EXPECT_EQ(output_.renderers[1].width, 16);
    EXPECT_EQ(p.OneByOne(), 0);
    EXPECT_EQ(output_.shownFirstBytes, (std::vector<uint8_t>{1}));
    EXPECT_EQ(output_.shownWindows, (std::vector<HWND>{kOtherWindow}));
    EXPECT_EQ(p.ShowNextPicture(), 0);
    EXPECT_EQ(p.ShowNextPicture(), 0);
    EXPECT_EQ(p.ShowNextPicture(), -2);
    EXPECT_EQ(p.OneByOne(), 0);
    EXPECT_EQ(output_.shownFirstBytes, (std::vector<uint8_t>{1, 2, 3}));
}

// The display thread sleeps until something is to be done: with nothing in the ring it makes no
// step until a picture is put, which it shows at once; paused, it makes none until the resume;
// a stop ends it while it sleeps.
TEST_F(PlayControlTest, TheDisplayThreadSleepsUntilAPictureIsDueOrItIsWoken) {
    qk::ManualClock clock(1000, qk::ManualClock::Sleeps::RealTime);
    ClockInstaller installer(clock);
    CAVPlayer &p = OpenLive(25);
    ASSERT_EQ(p.Play(0, kWindow), 0);
    Offer(Picture(16, 8, 1));
    ASSERT_TRUE(WaitFor([&] { return Shown() == 1; }));
    // The next picture is due 40 ms on; the step then finds the ring empty.
    const uint64_t beforeDue = p.DisplaySteps();
    clock.Advance(40);
    ASSERT_TRUE(WaitFor([&] { return p.DisplaySteps() > beforeDue; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const uint64_t idle = p.DisplaySteps();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(p.DisplaySteps(), idle);
    Offer(Picture(16, 8, 2));
    ASSERT_TRUE(WaitFor([&] { return Shown() == 2; }));
    EXPECT_EQ(p.DisplaySteps(), idle + 1);

    p.Pause(1);
    clock.Advance(40);
    Offer(Picture(16, 8, 3));  // wakes the thread, which is paused
    ASSERT_TRUE(WaitFor([&] { return p.DisplaySteps() >= idle + 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(p.DisplaySteps(), idle + 2);
    EXPECT_EQ(Shown(), 2u);
    p.Pause(0);
    ASSERT_TRUE(WaitFor([&] { return Shown() == 3; }));
    EXPECT_EQ(output_.shownFirstBytes, (std::vector<uint8_t>{1, 2, 3}));
    ASSERT_EQ(p.Stop(), 0);
    EXPECT_FALSE(p.HasDisplayThread());
}

// A window whose display could not be made when Play moved to it gets one with the next picture.
TEST_F(PlayControlTest, AWindowWhoseDisplayFailedGetsOneWithTheNextPicture) {
    PlayerSeams seams = RecordingSeams(output_);
    auto makeRenderer = seams.makeRenderer;
    bool failOnce = true;
    seams.makeRenderer = [&, makeRenderer](DisplayMode mode, HWND window, int width, int height) {
        if (window == kOtherWindow && std::exchange(failOnce, false))
            return std::unique_ptr<CVideoRenderer>();
        return makeRenderer(mode, window, width, height);
    };
    player_ = std::make_unique<CAVPlayer>(seams);
    StreamFrameInfo info{};
    info.videoCode = 96;
    ASSERT_EQ(player_->OpenStream(&info), 0);
    ASSERT_EQ(player_->Play(0, kWindow), 0);
    player_->Pause(1);
    Offer(Picture(16, 8, 1));
    ASSERT_EQ(player_->Play(0, kOtherWindow), 0);
    EXPECT_FALSE(player_->HasRenderer());
    Offer(Picture(16, 8, 2));
    ASSERT_TRUE(player_->HasRenderer());
    EXPECT_EQ(player_->OneByOne(), 0);
    EXPECT_EQ(output_.shownWindows, (std::vector<HWND>{kOtherWindow}));
    EXPECT_EQ(output_.shownFirstBytes, (std::vector<uint8_t>{2}));
}

// While the display thread is inside ShowFrame (holding ring and display), Refresh does not wait.
TEST_F(PlayControlTest, RefreshGivesUpWhileTheDisplayIsDrawing) {
    CAVPlayer &p = OpenLive();
    std::promise<void> inside, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> shows{0};
    output_.onShow = [&] {
        if (++shows == 1) {
            inside.set_value();
            released.wait();
        }
    };
    ASSERT_EQ(p.Play(0, kWindow), 0);
    Offer(Picture(16, 8));
    inside.get_future().wait();
    EXPECT_EQ(p.Refresh(), -1);
    release.set_value();
    ASSERT_TRUE(WaitFor([&] { return p.Refresh() == 0; }));
}

// From inside the draw callback, calls that would wait for the drawing thread or tear down the
// display below it give -1 and change nothing; the same window's Play stays 0.
TEST_F(PlayControlTest, ReentryFromTheDrawCallback) {
    CAVPlayer &p = OpenLive();
    struct Results {
        CAVPlayer *player;
        std::vector<int> values;
    } results{&p, {}};
    auto draw = [](QK_HANDLE, QK_HDC, void *user) {
        auto *r = static_cast<Results *>(user);
        CAVPlayer &q = *r->player;
        r->values = {q.Play(0, kOtherWindow),
                     q.Play(0, kWindow),
                     q.Stop(),
                     q.OneByOne(),
                     q.Refresh(),
                     q.CloseCodec(),
                     q.Close(),
                     q.SetDrawCallBack(&q, nullptr, nullptr)};
    };
    p.SetDrawCallBack(&p, draw, &results);
    ASSERT_EQ(p.Play(0, kWindow), 0);
    p.Pause(1);
    Offer(Picture(16, 8));
    ASSERT_EQ(p.OneByOne(), 0);  // the draw runs here, on this thread
    EXPECT_EQ(results.values, (std::vector<int>{-1, 0, -1, -1, -1, -1, -1, 0}));
    EXPECT_EQ(p.Window(), kWindow);
    EXPECT_TRUE(p.HasDisplayThread());
    EXPECT_TRUE(p.HasRenderer());
    EXPECT_NE(p.Channel(), nullptr);
    EXPECT_EQ(output_.renderers.size(), 1u);
}

// From inside the decode callback a close would wait for its own thread: -1. Stop joins only the
// display thread and works.
TEST_F(PlayControlTest, ReentryFromTheDecodeCallback) {
    CAVPlayer &p = OpenLive();
    struct Results {
        CAVPlayer *player;
        std::vector<int> values;
    } results{&p, {}};
    auto decoded = [](QK_HANDLE, uint8_t *, uint8_t *, uint8_t *, int, int, const DecodeFrameInfo *,
                      void *user) {
        auto *r = static_cast<Results *>(user);
        CAVPlayer &q = *r->player;
        r->values = {q.CloseCodec(), q.Close(), q.Stop(), q.OneByOne(),
                     q.SetDecodeCallBack(&q, nullptr, nullptr)};
    };
    p.SetDecodeCallBack(&p, decoded, &results);
    ASSERT_EQ(p.Play(0, kWindow), 0);
    Offer(Picture(16, 8));
    EXPECT_EQ(results.values, (std::vector<int>{-1, -1, 0, 0, 0}));
    EXPECT_FALSE(p.HasDisplayThread());
    EXPECT_NE(p.Channel(), nullptr);
}

// A setter on a host thread returns only once the call of the callback it replaced has returned.
TEST_F(PlayControlTest, ASetterWaitsForARunningCallOfTheReplacedCallback) {
    CAVPlayer &p = OpenLive();
    struct Gate {
        std::promise<void> inside;
        std::shared_future<void> release;
        std::atomic<bool> returned{false};
    } gate;
    std::promise<void> release;
    gate.release = release.get_future().share();
    auto decoded = [](QK_HANDLE, uint8_t *, uint8_t *, uint8_t *, int, int, const DecodeFrameInfo *,
                      void *user) {
        auto *g = static_cast<Gate *>(user);
        g->inside.set_value();
        g->release.wait();
        g->returned = true;
    };
    p.SetDecodeCallBack(&p, decoded, &gate);
    std::thread decodeThread([&] { Offer(Picture(16, 8)); });
    gate.inside.get_future().wait();
    std::atomic<bool> setterDone{false};
    std::thread host([&] {
        p.SetDecodeCallBack(&p, nullptr, nullptr);
        setterDone = true;
    });
    // The setter is waiting; release the call and see the order.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(setterDone.load());
    release.set_value();
    host.join();
    EXPECT_TRUE(gate.returned.load());
    decodeThread.join();
}

// A file played to its end sends one 0x400 once the display has shown every picture, more than
// the ring holds, and its decode thread ends; a seek from the host reads it again, to one more.
TEST_F(PlayControlTest, AFileEndsOnceAfterItsLastPictureAndASeekPlaysItAgain) {
    player_ = std::make_unique<CAVPlayer>(RecordingSeams(output_));
    CAVPlayer &p = *player_;
    ASSERT_EQ(p.OpenFile("/f.avi"), 0);
    struct Ends {
        OutputLog *output;
        std::atomic<int> count{0};
        std::vector<size_t> shownAtEnd;  // written on the decode thread, read after it ended
    } ends{&output_};
    auto message = [](QK_HANDLE, int code, const char *, void *user) {
        auto *e = static_cast<Ends *>(user);
        if (code == 0x400) {
            e->shownAtEnd.push_back(e->output->Shown().size());
            ++e->count;
        }
    };
    p.SetMSGCallBack(&p, message, &ends);
    constexpr size_t kPictures = 12;
    auto script = [&] {
        std::lock_guard<std::mutex> lock(decoderLog_.mutex);
        for (size_t i = 0; i < kPictures; ++i)
            decoderLog_.script.push_back(Picture(16, 8, uint8_t(i)));
        decoderLog_.script.push_back(OfKind(FRAME_KIND_END_OF_FILE));
    };
    script();
    ASSERT_EQ(p.Play(0, kWindow), 0);
    ASSERT_EQ(p.StartDecoding(), 0);
    ASSERT_TRUE(WaitFor([&] { return ends.count.load() == 1 && !p.Channel()->HasThread(); }));
    EXPECT_EQ(ends.shownAtEnd, std::vector<size_t>{kPictures});
    script();
    ASSERT_EQ(p.SetPlayTime(0), 0);
    ASSERT_TRUE(WaitFor([&] { return ends.count.load() == 2 && !p.Channel()->HasThread(); }));
    EXPECT_EQ(ends.shownAtEnd, (std::vector<size_t>{kPictures, 2 * kPictures}));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(ends.count.load(), 2);
}

}  // namespace enginetest
