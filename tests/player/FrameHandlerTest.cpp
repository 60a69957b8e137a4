// The frame handlers of live streams and files: what each frame does to the ring, the sound,
// the DecodeCallBack and the messages, and the handler's answer to the decode thread.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include "EngineTestSupport.h"
#include "platform/testing/FakeSound.h"
#include "player/AVPlayer.h"
#include "sound/SoundPlayer.h"

namespace enginetest {
namespace {

constexpr HWND kWindow = 0x1234;

// What the host's callbacks saw.
struct HostLog {
    struct Decoded {
        uint8_t *p0, *p1, *p2;
        int stride0, stride1;
        DecodeFrameInfo info;
    };
    std::vector<Decoded> decoded;
    std::vector<int> messages;
    std::vector<std::string> paths;

    static void QK_CALL OnDecode(QK_HANDLE, uint8_t *p0, uint8_t *p1, uint8_t *p2, int s0, int s1,
                                 const DecodeFrameInfo *info, void *user) {
        static_cast<HostLog *>(user)->decoded.push_back({p0, p1, p2, s0, s1, *info});
    }
    static void QK_CALL OnMessage(QK_HANDLE, int message, const char *path, void *user) {
        auto *self = static_cast<HostLog *>(user);
        self->messages.push_back(message);
        self->paths.push_back(path ? path : "(null)");
    }
};

class FrameHandlerTest : public ::testing::Test {
protected:
    void SetUp() override { CurrentDecoderLog() = &decoderLog_; }
    void TearDown() override {
        player_.reset();
        CurrentDecoderLog() = nullptr;
    }
    // A player on a live stream (H.264 + G.711) or a file, with the message callback set.
    CAVPlayer &Open(bool live, bool drop = false) {
        return OpenWith(RecordingSeams(output_), live, drop);
    }
    // The same with the real sound output (over the installed sound back end) and sound on,
    // playing paused.
    void OpenWithSound(bool live) {
        PlayerSeams seams = RecordingSeams(output_);
        seams.makeSound = DefaultPlayerSeams().makeSound;
        OpenWith(seams, live, false);
        player_->OpenSound();
        PlayPaused();
    }
    CAVPlayer &OpenWith(const PlayerSeams &seams, bool live, bool drop) {
        player_ = std::make_unique<CAVPlayer>(seams);
        if (live) {
            StreamFrameInfo info{};
            info.videoCode = 96;
            info.audioCode = 1;
            info.streamFlags = drop ? 0x0004 : 0;
            EXPECT_EQ(player_->OpenStream(&info), 0);
        } else {
            EXPECT_EQ(player_->OpenFile("/a/file.avi"), 0);
        }
        player_->SetMSGCallBack(player_.get(), &HostLog::OnMessage, &host_);
        return *player_;
    }
    // Playing, but paused: the display thread takes nothing, so the ring only fills.
    void PlayPaused() {
        ASSERT_EQ(player_->Play(0, kWindow), 0);
        player_->Pause(1);
    }
    int Offer(bool live, ScriptFrame f) {
        CodecFrame frame;
        ToCodecFrame(f, frame);
        return live ? player_->OnStreamFrame(&frame) : player_->OnFileFrame(&frame);
    }
    void FillRing(bool live) {
        for (int i = 0; i < 7; ++i)
            ASSERT_EQ(Offer(live, Picture(16, 8)), 0) << i;
    }

    DecoderLog decoderLog_;
    OutputLog output_;
    HostLog host_;
    std::unique_ptr<CAVPlayer> player_;
};

enum Kind { kPicture, kPcm, kEnd, kReset };

ScriptFrame FrameOf(Kind kind) {
    ScriptFrame f;
    switch (kind) {
    case kPicture: f = Picture(16, 8, 90, 77); break;
    case kPcm: f = Pcm(640); break;
    case kEnd: f = OfKind(FRAME_KIND_END_OF_FILE); break;
    case kReset: f = OfKind(FRAME_KIND_CONNECTION_RESET); break;
    }
    f.timestamp = 77;
    f.recordStatus = RECORD_STATUS_FIRST_WRITE_1;
    return f;
}

}  // namespace

TEST_F(FrameHandlerTest, OneTableOfFrames) {
    struct Case {
        bool live, playing;
        Kind kind;
        bool callback, full, drop;
        // Expected:
        int result;
        bool delivered;
        std::vector<int> messages;
    };
    const std::vector<int> rec = {0x100};
    const std::vector<int> end = {0x400};
    const std::vector<int> recEnd = {0x100, 0x400};
    const Case cases[] = {
        // Live stream.
        {true, true, kPicture, true, false, false, 0, true, rec},
        {true, true, kPicture, false, false, false, 0, false, rec},
        {true, true, kPicture, true, true, false, -5, false, rec},
        {true, true, kPicture, true, true, true, 1, true, rec},
        {true, true, kPicture, false, true, true, 1, false, rec},
        {true, false, kPicture, true, false, false, 1, true, rec},
        {true, false, kPicture, false, false, true, 1, false, rec},
        {true, true, kPcm, true, false, false, 0, true, rec},
        {true, true, kPcm, true, true, false, 0, true, rec},
        {true, false, kPcm, true, false, false, 1, true, rec},
        {true, true, kEnd, true, false, false, 1, false, rec},
        {true, true, kReset, false, false, false, 1, false, rec},
        {true, false, kReset, true, false, false, 1, false, rec},
        // File.
        {false, true, kPicture, true, false, false, 0, true, rec},
        {false, true, kPicture, false, false, false, 0, false, rec},
        {false, true, kPicture, true, true, false, -5, false, rec},
        {false, true, kPicture, false, true, false, -5, false, rec},
        {false, false, kPicture, true, false, false, 0, true, rec},
        {false, false, kPicture, false, false, false, -1, false, rec},
        {false, true, kPcm, false, true, false, 0, false, rec},
        {false, false, kPcm, true, false, false, 0, true, rec},
        {false, false, kPcm, false, false, false, -1, false, rec},
        {false, true, kEnd, true, false, false, -10, false, end},
        // Pictures still wait to be shown: the end is held, nothing told yet.
        {false, true, kEnd, false, true, false, -1, false, {}},
        {false, true, kReset, true, false, false, -10, false, end},
        // Not playing: the end is held, never handed to the DecodeCallBack, and told.
        {false, false, kEnd, true, false, false, -1, false, recEnd},
        {false, false, kReset, false, false, false, -1, false, recEnd},
    };
    int row = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << row++);
        host_ = HostLog{};
        Open(c.live, c.drop);
        if (c.playing)
            PlayPaused();
        if (c.full)
            FillRing(c.live);
        if (c.callback)
            player_->SetDecodeCallBack(player_.get(), &HostLog::OnDecode, &host_);
        EXPECT_EQ(Offer(c.live, FrameOf(c.kind)), c.result);
        ASSERT_EQ(host_.decoded.size(), c.delivered ? 1u : 0u);
        EXPECT_EQ(host_.messages, c.messages);
        if (c.delivered) {
            const HostLog::Decoded &d = host_.decoded[0];
            const bool picture = c.kind == kPicture;
            EXPECT_EQ(d.info.kind, picture ? 0 : 1);
            EXPECT_EQ(d.info.width, picture ? 16 : 0);
            EXPECT_EQ(d.info.height, picture ? 8 : 0);
            EXPECT_EQ(d.info.time, c.live ? 77 : 0);
            EXPECT_EQ(d.info.frameRate, c.live ? 0 : 25);
            EXPECT_EQ(d.stride0, picture ? 16 : 640);
            EXPECT_EQ(d.stride1, picture ? 8 : 0);
            EXPECT_EQ(d.p1 == nullptr, !picture);
            EXPECT_EQ(d.p2 == nullptr, !picture);
        }
        player_.reset();
    }
}

TEST_F(FrameHandlerTest, RecordingBitsGiveAtMostTwoMessagesOnTheFirstOfferOnly) {
    struct Case {
        uint32_t bits;
        std::vector<int> messages;
    };
    const Case cases[] = {
        {0x1, {0x101}},        {0x5, {0x101}}, {0x4, {0x100}}, {0xC, {0x100, 0x104}},
        {0x3, {0x101, 0x105}}, {0xA, {0x105}}, {0x0, {}}};
    for (const Case &c : cases) {
        host_ = HostLog{};
        Open(true);
        ScriptFrame f = Picture(16, 8);
        f.recordStatus = c.bits;
        Offer(true, f);
        EXPECT_EQ(host_.messages, c.messages) << c.bits;
    }
    // A held frame is offered again and again: its messages go out once.
    host_ = HostLog{};
    Open(false);
    ScriptFrame f = Picture(16, 8);
    f.recordStatus = RECORD_STATUS_FIRST_WRITE_2;
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Offer(false, f), -1);
    PlayPaused();
    EXPECT_EQ(Offer(false, f), 0);
    EXPECT_EQ(host_.messages, (std::vector<int>{0x104}));
    f.recordStatus = RECORD_STATUS_FIRST_WRITE_1;
    EXPECT_EQ(Offer(false, f), 0);  // the next frame has its own
    EXPECT_EQ(host_.messages, (std::vector<int>{0x104, 0x100}));
}

TEST_F(FrameHandlerTest, PcmBlockLengthAndTheSoundOutput) {
    struct Case {
        bool live;
        int bytes;
        int blockMs;  // 0: no length, no output
    };
    const Case cases[] = {{false, 640, 40},     {false, 320, 20}, {false, 200, 12},
                          {false, 16000, 1000}, {false, 0, 0},    {false, 16001, 0},
                          {true, 320, 40}};
    for (const Case &c : cases) {
        output_.soundBlockMs.clear();
        output_.pushes.clear();
        Open(c.live);
        player_->OpenSound();
        PlayPaused();
        EXPECT_EQ(Offer(c.live, Pcm(c.bytes)), 0);
        // The output is made on a thread of its own.
        if (c.blockMs > 0) {
            ASSERT_TRUE(WaitFor([&] { return player_->HasSoundOutput(); })) << c.bytes;
        }
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(Offer(c.live, Pcm(c.bytes)), 0);
        EXPECT_EQ(player_->PcmBlockMs(), c.blockMs) << c.bytes;
        if (c.blockMs > 0) {
            // The first block started making the output and was not heard; the others were
            // pushed.
            EXPECT_EQ(output_.soundBlockMs, (std::vector<int>{c.blockMs}));
            EXPECT_EQ(output_.pushes, (std::vector<int>{c.bytes, c.bytes}));
        } else {
            EXPECT_TRUE(output_.soundBlockMs.empty());
        }
    }
    // Sound off: nothing made; PCM before Play is not played either.
    output_.soundBlockMs.clear();
    Open(false);
    PlayPaused();
    Offer(false, Pcm(640));
    Offer(false, Pcm(640));
    EXPECT_TRUE(output_.soundBlockMs.empty());
}

// A clock on which the sound layer's device retries (sleeps of 500 ms) wait until the test lets
// them go, or until their stop is asked; every other sleep is a short real one.
class HeldRetryClock final : public qk::Clock {
public:
    uint64_t NowMs() override { return real_.NowMs(); }
    void SleepMs(uint32_t ms) override { SleepUnlessStopped(ms, {}); }
    bool SleepUnlessStopped(uint32_t ms, std::stop_token stop) override {
        if (ms != 500) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint32_t>(ms, 2)));
            return !stop.stop_requested();
        }
        std::unique_lock<std::mutex> lock(mutex_);
        ++retries_;
        changed_.notify_all();
        changed_.wait(lock, stop, [this] { return released_; });
        return !stop.stop_requested();
    }
    bool WaitForRetry() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [this] { return retries_ > 0; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    CountingClock real_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    int retries_ = 0;
    bool released_ = false;
};

// A busy sound device is tried again for seconds; the pictures of a player with sound on go on
// meanwhile, and the retries are not repeated for later blocks.
TEST_F(FrameHandlerTest, ABusySoundDeviceDoesNotHoldUpThePictures) {
    qk::FakeSoundBackend sound;
    qk::SetSoundBackend(&sound);
    sound.ScriptPlaybackOpens({}, qk::DSERR_ALLOCATED);
    for (bool live : {true, false}) {
        HeldRetryClock clock;
        ClockInstaller installer(clock);
        OpenWithSound(live);
        std::promise<void> offered;
        std::thread decoding([&] {
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(Offer(live, Pcm(640)), 0);
                EXPECT_EQ(Offer(live, Picture(16, 8)), 0);
            }
            offered.set_value();
        });
        ASSERT_TRUE(clock.WaitForRetry());
        // The time limit only catches the frames waiting for the device.
        EXPECT_EQ(offered.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready)
            << live;
        clock.Release();
        decoding.join();
        ASSERT_TRUE(WaitFor([&] { return player_->HasSoundOutput(); }));
        int read = 0, write = 0;
        const RingPicture *shown = nullptr;
        player_->RingState(&read, &write, &shown);
        EXPECT_EQ(write - read, 3) << live;
        // Later blocks go to the sound player that did not open (which lets them go); nothing
        // opens again.
        EXPECT_EQ(player_->PlaySound(Pcm(640).bytes.data(), 640), 0);
        player_.reset();
    }
    // The sound layer's ten attempts, once for each player.
    EXPECT_EQ(sound.PlaybackOpens(), 20);
    qk::SetSoundBackend(nullptr);
}

// A player that closes while its sound set-up waits to try a busy device again does not wait for
// that retry, and the device is not tried again.
TEST_F(FrameHandlerTest, AClosingPlayerDoesNotWaitForASoundDeviceRetry) {
    qk::FakeSoundBackend sound;
    qk::SetSoundBackend(&sound);
    sound.ScriptPlaybackOpens({}, qk::DSERR_ALLOCATED);
    HeldRetryClock clock;
    ClockInstaller installer(clock);
    OpenWithSound(true);
    EXPECT_EQ(Offer(true, Pcm(640)), 0);
    ASSERT_TRUE(clock.WaitForRetry());
    // The time limit only catches a close that waits for the held retry; the retry is let go
    // before any check, so that a failing case ends.
    auto closed = std::async(std::launch::async, [this] { player_.reset(); });
    const bool closedInTime = closed.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    clock.Release();
    closed.get();
    EXPECT_TRUE(closedInTime);
    EXPECT_EQ(sound.PlaybackOpens(), 1);
    qk::SetSoundBackend(nullptr);
}

// A held end of a file is left behind by a seek without the handler knowing: the picture that
// the decoder reads next is a first offer, and its recording messages go out. The end itself
// is told once however often it is offered.
TEST_F(FrameHandlerTest, TheFirstPictureAfterAHeldEndSendsItsMessages) {
    CAVPlayer &p = Open(false);
    p.SetDecodeCallBack(&p, &HostLog::OnDecode, &host_);
    EXPECT_EQ(Offer(false, Picture(16, 8)), 0);
    for (int offer = 0; offer < 2; ++offer)
        EXPECT_EQ(Offer(false, OfKind(FRAME_KIND_END_OF_FILE)), -1) << offer;
    ScriptFrame next = Picture(16, 8);
    next.recordStatus = RECORD_STATUS_FIRST_WRITE_1;
    EXPECT_EQ(Offer(false, next), 0);
    EXPECT_EQ(host_.messages,
              (std::vector<int>{PLAYER_MSG_END_OF_FILE, PLAYER_MSG_RECORD_FIRST_WRITE}));
    EXPECT_EQ(host_.decoded.size(), 2u);
}

// A sound output that cannot be made for want of memory leaves the player without sound, not
// the process ended on the set-up thread.
TEST_F(FrameHandlerTest, ASoundSetUpThatThrowsLeavesThePlayerSilent) {
    PlayerSeams seams = RecordingSeams(output_);
    std::atomic<int> attempts{0};
    seams.makeSound = [&](int, std::stop_token) -> std::unique_ptr<PlayerSound> {
        ++attempts;
        throw std::bad_alloc();
    };
    player_ = std::make_unique<CAVPlayer>(seams);
    StreamFrameInfo info{};
    info.videoCode = 96;
    info.audioCode = 1;
    ASSERT_EQ(player_->OpenStream(&info), 0);
    player_->OpenSound();
    PlayPaused();
    EXPECT_EQ(Offer(true, Pcm(640)), 0);
    ASSERT_TRUE(WaitFor([&] { return attempts.load() == 1; }));
    player_.reset();
    EXPECT_EQ(attempts.load(), 1);
}

// A display that runs out of memory while it shows a picture leaves the display thread running.
TEST_F(FrameHandlerTest, AShowThatThrowsLeavesTheDisplayThreadRunning) {
    std::atomic<int> shows{0};
    output_.onShow = [&] {
        if (++shows == 1)
            throw std::bad_alloc();
    };
    player_ = std::make_unique<CAVPlayer>(RecordingSeams(output_));
    ASSERT_EQ(player_->OpenFile("/a/file.avi"), 0);
    ASSERT_EQ(player_->Play(0, kWindow), 0);
    EXPECT_EQ(Offer(false, Picture(16, 8, 1)), 0);
    EXPECT_EQ(Offer(false, Picture(16, 8, 2)), 0);
    ASSERT_TRUE(WaitFor([&] { return shows.load() == 2; }));
    EXPECT_EQ(output_.Shown().back().second, 2);
    player_.reset();
}

TEST_F(FrameHandlerTest, TheFirstPictureOfAFileSetsItsFrameRate) {
    struct Case {
        int fileRate;
        int speedBefore;
        int base, display;
    };
    const Case cases[] = {
        {30, 1, 30, 30}, {200, 1, 200, 200}, {0, 1, 25, 25}, {201, 1, 25, 25}, {30, 2, 25, 50}};
    for (const Case &c : cases) {
        Open(false);
        player_->SetSpeed(c.speedBefore);
        PlayPaused();
        ScriptFrame f = Picture(16, 8);
        f.frameRate = c.fileRate;
        Offer(false, f);
        EXPECT_EQ(player_->GetBaseFrameRate(), c.base) << c.fileRate;
        EXPECT_EQ(player_->GetDisplayFrameRate(), c.display) << c.fileRate;
    }
}

// The time of a file's pictures counts from the target of a seek.
TEST_F(FrameHandlerTest, AFileSeekSetsTheDecodeCallbackTime) {
    Open(false);
    player_->SetDecodeCallBack(player_.get(), &HostLog::OnDecode, &host_);
    for (int i = 0; i < 100; ++i)
        Offer(false, Picture(16, 8));
    EXPECT_EQ(host_.decoded.back().info.time, 4);
    ASSERT_EQ(player_->SetPlayTime(60), 0);
    Offer(false, Picture(16, 8));
    EXPECT_EQ(host_.decoded.back().info.time, 60);
    // Targets the count of pictures cannot hold (a decoder that takes them) neither overflow
    // (UBSan) nor make the time negative.
    for (int target : {INT32_MAX, -60}) {
        ASSERT_EQ(player_->SetPlayTime(target), 0);
        Offer(false, Picture(16, 8));
        EXPECT_GE(host_.decoded.back().info.time, 0) << target;
    }
}

// After a Play with a window made the ring for a small picture, a Play without a window meets
// larger pictures: nothing is copied (ASan would see an overflow) and the display is gone.
TEST_F(FrameHandlerTest, LargerPicturesAfterAPlayWithoutWindowAreNotCopied) {
    Open(true);
    PlayPaused();
    EXPECT_EQ(Offer(true, Picture(16, 8)), 0);
    EXPECT_TRUE(player_->HasRenderer());
    player_->Stop();
    ASSERT_EQ(player_->Play(0, 0), 0);
    player_->Pause(1);
    EXPECT_FALSE(player_->HasRenderer());
    int read, write, writeBefore;
    const RingPicture *shown;
    player_->RingState(&read, &writeBefore, &shown);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Offer(true, Picture(64, 32)), 1);
    player_->RingState(&read, &write, &shown);
    EXPECT_EQ(write, writeBefore);  // no slot taken: none would go on show with an old picture
    int width = 0, height = 0;
    player_->GetPictureSize(&width, &height);
    EXPECT_EQ(width, 16);
    EXPECT_EQ(height, 8);
}

}  // namespace enginetest
