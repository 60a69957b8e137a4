#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "FakeSoundFixture.h"
#include "sound/SoundOutput.h"

using qk::Clock;
using qk::DS_OK;
using qk::DSERR_ALLOCATED;
using qk::DSERR_GENERIC;
using qk::DSERR_NODRIVER;
using qk::DSERR_OUTOFMEMORY;
using qk::FakeSoundBackend;
using qk::kMaxMixStepFrames;
using qk::SetClock;
using qk::SetSoundBackend;
using qk::SoundCall;
using qk::WAVEFORMATEX;

namespace {

class SoundPlayerTest : public FakeSoundTest {
protected:
    void TearDown() override {
        output.reset();
        FakeSoundTest::TearDown();
    }
    CSoundPlayer *OpenPlayer(int blockMs = 40) {
        output = CSoundOutput::Create();
        EXPECT_EQ(output->CreatePlayer(blockMs), 0);
        return output->Player();
    }
    void Push(CSoundPlayer *player, const std::vector<uint8_t> &data) {
        ASSERT_EQ(player->Push(data.data(), static_cast<int>(data.size())), 1);
    }
    // The index of the first sound sample at or after `from`, or the log's length.
    static size_t FirstSound(const std::vector<int16_t> &log, size_t from) {
        while (from < log.size() && log[from] == 0)
            ++from;
        return from;
    }
    static void Place(std::vector<int16_t> &log, size_t at, const std::vector<uint8_t> &bytes) {
        auto samples = Samples(bytes);
        ASSERT_LE(at + samples.size(), log.size());
        std::copy(samples.begin(), samples.end(), log.begin() + static_cast<ptrdiff_t>(at));
    }
    // Adds the samples to the log from `at` on, as the mixer does.
    static void MixIn(std::vector<int16_t> &log, size_t at, const std::vector<uint8_t> &bytes) {
        auto samples = Samples(bytes);
        ASSERT_LE(at + samples.size(), log.size());
        for (size_t i = 0; i < samples.size(); ++i)
            log[at + i] =
                static_cast<int16_t>(std::clamp(int32_t(log[at + i]) + samples[i], -32768, 32767));
    }

    std::unique_ptr<CSoundOutput> output;
};

struct Layout {
    int ms;
    uint32_t blockBytes;  // 0: refused
    uint32_t blocks;
};

TEST_F(SoundPlayerTest, BlockLayouts) {
    const Layout layouts[] = {
        {16, 258, 62},
        {20, 320, 50},
        {30, 484, 33},
        {40, 640, 25},
        {100, 1600, 10},
        // Whole samples only: 533 bytes would split a sample.
        {33, 532, 30},
        // At least three blocks, or nothing would be heard.
        {500, 5332, 3},
        {1000, 5332, 3},
        // More than 64 blocks, and lengths without a layout.
        {15, 0, 0},
        {0, 0, 0},
        {-40, 0, 0},
        {1001, 0, 0},
    };
    for (const Layout &layout : layouts) {
        SCOPED_TRACE(layout.ms);
        auto out = CSoundOutput::Create();
        EXPECT_EQ(out->CreatePlayer(layout.ms), layout.blockBytes ? 0 : -1);
        ASSERT_NE(out->Player(), nullptr);
        EXPECT_EQ(out->CreatePlayer(40), -1);
        CSoundPlayer &player = *out->Player();
        EXPECT_EQ(player.BlockCount(), layout.blocks);
        if (layout.blockBytes == 0)
            continue;
        EXPECT_EQ(player.BlockBytes(), layout.blockBytes);
        EXPECT_LE(player.BlockCount() * player.BlockBytes(), 16000u);
        for (uint32_t i = 0; i < player.BlockCount(); ++i)
            EXPECT_EQ(player.Notification(i).dwOffset, i * layout.blockBytes);
    }
}

TEST_F(SoundPlayerTest, APushedBlockIsPlayedOnceThenSilence) {
    CSoundPlayer *player = OpenPlayer();
    const size_t start = fake_.FramesPlayed();
    auto block = Pattern(640, 1);
    Push(player, block);
    fake_.Advance(2 * 8000);

    // The block goes one block ahead of the play position (block 1), and is never heard again
    // as the buffer loops.
    std::vector<int16_t> expected(fake_.Played().size(), 0);
    Place(expected, start + 320, block);
    EXPECT_EQ(fake_.Played(), expected);
}

TEST_F(SoundPlayerTest, AnUnderrunPlaysSilenceAndKeepsWhatIsQueued) {
    CSoundPlayer *player = OpenPlayer();
    const size_t start = fake_.FramesPlayed();
    auto first = Pattern(640, 1);
    Push(player, first);
    fake_.Advance(3 * 320);
    auto part1 = Pattern(300, 2), part2 = Pattern(340, 3);
    Push(player, part1);
    fake_.Advance(4 * 320);
    EXPECT_EQ(player->Queue().QueuedBytes(), 300u);
    const size_t pushedAt = fake_.FramesPlayed();
    Push(player, part2);
    fake_.Advance(8000);

    auto log = fake_.Played();
    const size_t second = FirstSound(log, start + 640);
    ASSERT_LT(second, log.size());
    EXPECT_EQ((second - start) % 320, 0u);
    EXPECT_LE(second - pushedAt, 2 * 320u);
    std::vector<uint8_t> joined = part1;
    joined.insert(joined.end(), part2.begin(), part2.end());
    std::vector<int16_t> expected(log.size(), 0);
    Place(expected, start + 320, first);
    Place(expected, second, joined);
    EXPECT_EQ(log, expected);
    EXPECT_EQ(player->Queue().QueuedBytes(), 0u);
}

TEST_F(SoundPlayerTest, PushToPlayLatencyIsAtMostTwoBlocks) {
    CSoundPlayer *player = OpenPlayer();
    uint8_t none = 0;
    ASSERT_EQ(player->Push(&none, 0), 1);  // starts playback
    fake_.Advance(1000);
    for (uint32_t phase = 0; phase < 320; phase += 40) {
        SCOPED_TRACE(phase);
        fake_.Advance(phase);
        const size_t pushedAt = fake_.FramesPlayed();
        auto block = Pattern(640, phase + 7);
        Push(player, block);
        fake_.Advance(4 * 320);
        auto log = fake_.Played();
        const size_t heard = FirstSound(log, pushedAt);
        ASSERT_LE(heard + 320, log.size());
        EXPECT_LE(heard - pushedAt, 2 * 320u);
        EXPECT_EQ(std::vector<int16_t>(log.begin() + heard, log.begin() + heard + 320),
                  Samples(block));
        EXPECT_EQ(FirstSound(log, heard + 320), log.size());
    }
}

TEST_F(SoundPlayerTest, PlayersAreMixed) {
    auto a = CSoundOutput::Create(), b = CSoundOutput::Create();
    ASSERT_EQ(a->CreatePlayer(40), 0);
    ASSERT_EQ(b->CreatePlayer(20), 0);
    EXPECT_EQ(fake_.PlaybackOpens(), 1);
    const size_t start = fake_.FramesPlayed();
    auto blockA = Pattern(640, 1), blockB = Pattern(320, 2);
    a->Player()->Push(blockA.data(), 640);
    b->Player()->Push(blockB.data(), 320);
    fake_.Advance(8000);

    std::vector<int16_t> expected(fake_.Played().size(), 0);
    MixIn(expected, start + 320, blockA);
    MixIn(expected, start + 160, blockB);
    EXPECT_EQ(fake_.Played(), expected);
}

// At the steps the ALSA driver asks for, each step is as long as the shortest block playing (at
// most 40 ms), and every player still hears its queued sound whole and in order.
TEST_F(SoundPlayerTest, MixerStepsFollowTheShortestBlockAndKeepEveryPlayerWhole) {
    fake_.SetMaxStepFrames(kMaxMixStepFrames);
    auto a = CSoundOutput::Create(), b = CSoundOutput::Create();
    ASSERT_EQ(a->CreatePlayer(40), 0);
    ASSERT_EQ(b->CreatePlayer(16), 0);
    ASSERT_EQ(b->Player()->BlockBytes(), 258u);
    // Queued before playback starts, so that each plays back to back.
    std::vector<uint8_t> soundA, soundB;
    for (uint32_t i = 0; i < 20; ++i) {
        auto blockA = Pattern(640, i + 1), blockB = Pattern(258, i + 100);
        ASSERT_EQ(a->Player()->Queue().Push(blockA.data(), 640), 0);
        ASSERT_EQ(b->Player()->Queue().Push(blockB.data(), 258), 0);
        soundA.insert(soundA.end(), blockA.begin(), blockA.end());
        soundB.insert(soundB.end(), blockB.begin(), blockB.end());
    }
    const size_t start = fake_.FramesPlayed();
    uint8_t none = 0;
    ASSERT_EQ(a->Player()->Push(&none, 0), 1);
    ASSERT_EQ(b->Player()->Push(&none, 0), 1);
    fake_.Advance(8000);
    auto steps = fake_.Steps();
    ASSERT_GT(steps.size(), 1u);
    EXPECT_EQ(std::count(steps.begin(), steps.end() - 1, 129u), std::ptrdiff_t(steps.size() - 1));
    b->Destroy();
    fake_.Advance(3 * 320);
    steps = fake_.Steps();
    EXPECT_EQ(std::vector<uint32_t>(steps.end() - 3, steps.end()), std::vector<uint32_t>(3, 320u));

    std::vector<int16_t> expected(fake_.Played().size(), 0);
    MixIn(expected, start + 320, soundA);
    MixIn(expected, start + 129, soundB);
    EXPECT_EQ(fake_.Played(), expected);
}

TEST_F(SoundPlayerTest, PushBeforeOpenAndAfterClose) {
    uint8_t byte = 0;
    {
        // Never opened: pushes fill the queue, then the queue drops them; Push still accepts.
        CSoundPlayer player;
        auto block = Pattern(640, 1);
        for (int i = 0; i < 40; ++i)
            EXPECT_EQ(player.Push(block.data(), 640), 1);
        EXPECT_EQ(player.Queue().PacketCount(), 31);
        EXPECT_EQ(player.Push(nullptr, 640), 0);
    }
    CSoundPlayer *player = OpenPlayer();
    EXPECT_FALSE(fake_.AnyPlaying());
    EXPECT_EQ(player->Push(&byte, 0), 1);  // queues nothing, starts playback
    EXPECT_TRUE(fake_.AnyPlaying());
    EXPECT_EQ(player->Queue().PacketCount(), 0);
    fake_.Advance(800);
    player->Close();
    EXPECT_FALSE(fake_.AnyPlaying());
    EXPECT_EQ(player->Push(&byte, 1), 0);
    player->Close();
    output->Destroy();
    EXPECT_EQ(output->Player(), nullptr);
}

TEST_F(SoundPlayerTest, AFailedBufferSetUpStaysSilent) {
    // 15 ms blocks are refused after the buffer was made: it has no refill thread, but the first
    // push still starts it, and it must play silence, not stale memory.
    auto out = CSoundOutput::Create();
    ASSERT_EQ(out->CreatePlayer(15), -1);
    auto block = Pattern(640, 1);
    EXPECT_EQ(out->Player()->Push(block.data(), 640), 1);
    EXPECT_TRUE(fake_.AnyPlaying());
    fake_.Advance(8000);
    auto log = fake_.Played();
    EXPECT_EQ(FirstSound(log, 0), log.size());

    fake_.SetFault(SoundCall::SetNotificationPositions, DSERR_GENERIC);
    auto refused = CSoundOutput::Create();
    EXPECT_EQ(refused->CreatePlayer(40), -1);
}

struct DeviceRetry {
    std::deque<HRESULT> results;
    HRESULT thereafter;
    int opens;
    int opened;
};

TEST_F(SoundPlayerTest, DeviceCreationRetries) {
    const DeviceRetry cases[] = {
        // Only a busy device is tried again; a missing one fails at the first try.
        {{}, DSERR_ALLOCATED, 10, 0},
        {{}, DSERR_NODRIVER, 1, 0},
        {{}, DSERR_GENERIC, 1, 0},
        {{}, DSERR_OUTOFMEMORY, 1, 0},
        {{DSERR_ALLOCATED}, DSERR_NODRIVER, 2, 0},
        {{DSERR_ALLOCATED, DSERR_ALLOCATED}, DS_OK, 3, 1},
    };
    const WAVEFORMATEX format = CSoundOutput::PlaybackFormat();
    for (const DeviceRetry &c : cases) {
        SCOPED_TRACE(c.opens);
        CSoundPlayer::ReleaseSharedDevice();
        FakeSoundBackend local;
        SetSoundBackend(&local);
        SetClock(&local.clock());
        local.ScriptPlaybackOpens(c.results, c.thereafter);
        {
            CSoundPlayer player;
            EXPECT_EQ(player.Open(&format, 40), c.opened);
        }
        EXPECT_EQ(local.PlaybackOpens(), c.opens);
        EXPECT_EQ(local.clock().Sleeps(), std::vector<uint32_t>(c.opens - 1, 500));
        EXPECT_EQ(local.HasDevice(), c.opened == 1);
        if (!c.opened) {
            // No device is kept after a failure: the next player tries again.
            local.ScriptPlaybackOpens({}, DS_OK);
            CSoundPlayer next;
            EXPECT_EQ(next.Open(&format, 40), 1);
            EXPECT_EQ(local.PlaybackOpens(), c.opens + 1);
        }
        CSoundPlayer::ReleaseSharedDevice();
        SetClock(&fake_.clock());
        SetSoundBackend(&fake_);
    }
}

TEST_F(SoundPlayerTest, PlayersOpeningTogetherShareOneDevice) {
    std::vector<std::unique_ptr<CSoundOutput>> outputs(8);
    std::vector<std::thread> threads;
    std::vector<int> results(outputs.size(), 99);
    for (size_t i = 0; i < outputs.size(); ++i)
        threads.emplace_back([&, i] {
            outputs[i] = CSoundOutput::Create();
            results[i] = outputs[i]->CreatePlayer(40);
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(results, std::vector<int>(outputs.size(), 0));
    EXPECT_EQ(fake_.PlaybackOpens(), 1);
}

// A clock whose sleeps last until the test opens its gate, or until their stop is asked.
class GatedClock final : public Clock {
public:
    uint64_t NowMs() override { return 0; }
    void SleepMs(uint32_t ms) override { SleepUnlessStopped(ms, {}); }
    bool SleepUnlessStopped(uint32_t, std::stop_token stop) override {
        std::unique_lock<std::mutex> lock(mutex_);
        ++sleepers_;
        changed_.notify_all();
        changed_.wait(lock, stop, [&] { return open_; });
        return !stop.stop_requested();
    }
    bool WaitForSleeper() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return sleepers_ > 0; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    int sleepers_ = 0;
    bool open_ = false;
};

TEST_F(SoundPlayerTest, ADeviceRetryDoesNotHoldUpOtherPlayersPushesOrCloses) {
    GatedClock clock;
    SetClock(&clock);
    fake_.ScriptPlaybackOpens({}, DSERR_ALLOCATED);
    const WAVEFORMATEX format = CSoundOutput::PlaybackFormat();
    CSoundPlayer opening;
    std::thread retrying([&] { EXPECT_EQ(opening.Open(&format, 40), 0); });
    ASSERT_TRUE(clock.WaitForSleeper());

    // Another player without a device pushes its first block and closes while the retries sleep.
    std::promise<void> done;
    std::thread other([&] {
        CSoundPlayer player;
        const std::vector<uint8_t> block(640, 1);
        EXPECT_EQ(player.Push(block.data(), static_cast<int>(block.size())), 1);
        player.Close();
        done.set_value();
    });
    EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    clock.Open();
    other.join();
    retrying.join();
    SetClock(&fake_.clock());
}

// The stop of an Open ends its retries of a busy device, and an Open that waits for another
// player's retries, at once; neither tries the device again.
TEST_F(SoundPlayerTest, AStopEndsTheRetriesOfTheDeviceAndTheWaitForThem) {
    GatedClock clock;
    SetClock(&clock);
    fake_.ScriptPlaybackOpens({}, DSERR_ALLOCATED);
    const WAVEFORMATEX format = CSoundOutput::PlaybackFormat();
    auto open = [&](CSoundPlayer &player, std::stop_source &stop) {
        return std::async(std::launch::async,
                          [&] { return player.Open(&format, 40, stop.get_token()); });
    };
    CSoundPlayer retrying, waiting;
    std::stop_source retryStop, waitStop;
    auto retried = open(retrying, retryStop);
    ASSERT_TRUE(clock.WaitForSleeper());
    auto waited = open(waiting, waitStop);

    // Time limits here only catch an Open that keeps waiting; the gate opens before any check,
    // so that a failing case ends.
    const bool waitHeld =
        waited.wait_for(std::chrono::milliseconds(100)) == std::future_status::timeout;
    waitStop.request_stop();
    const bool waitEnded = waited.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    const bool retryHeld = retried.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
    retryStop.request_stop();
    const bool retryEnded = retried.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    clock.Open();
    EXPECT_TRUE(waitHeld);
    EXPECT_TRUE(waitEnded);
    EXPECT_TRUE(retryHeld);
    EXPECT_TRUE(retryEnded);
    EXPECT_EQ(waited.get(), 0);
    EXPECT_EQ(retried.get(), 0);
    EXPECT_EQ(fake_.PlaybackOpens(), 1);
    SetClock(&fake_.clock());
}

TEST_F(SoundPlayerTest, ALostBufferIsRestoredAndPlaysOn) {
    CSoundPlayer *player = OpenPlayer();
    // Lost before playback starts: the start restores the buffer and plays.
    fake_.LoseDevice();
    fake_.BringDeviceBack();
    const size_t start = fake_.FramesPlayed();
    auto first = Pattern(640, 1);
    Push(player, first);
    EXPECT_TRUE(fake_.AnyPlaying());
    fake_.Advance(3 * 320);

    // Lost while playing: silence while the device is gone, sound again once it is back.
    fake_.LoseDevice();
    Push(player, Pattern(640, 2));
    fake_.Advance(3 * 320);
    fake_.BringDeviceBack();
    fake_.Advance(320);
    player->Queue().Clear();
    const size_t pushedAt = fake_.FramesPlayed();
    auto later = Pattern(640, 3);
    Push(player, later);
    fake_.Advance(4 * 320);

    auto log = fake_.Played();
    const size_t heard = FirstSound(log, start + 640);
    ASSERT_GE(heard, pushedAt);
    ASSERT_LE(heard - pushedAt, 2 * 320u);
    std::vector<int16_t> expected(log.size(), 0);
    Place(expected, start + 320, first);
    Place(expected, heard, later);
    EXPECT_EQ(log, expected);
}

}  // namespace
