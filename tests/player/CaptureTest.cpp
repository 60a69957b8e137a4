// The talk-back capture through its exports, on the fake sound back end: what each encoder hands
// the host, the queue between the capture and encode threads, and stop, close and the setter from
// host threads and from inside the host's own callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../sound/SoundPatterns.h"
#include "codecs/speech/G711.h"
#include "platform/DiagnosticOutput.h"
#include "platform/DirectSound.h"
#include "platform/testing/FakeSound.h"
#include "player/AVCapture.h"
#include "qk_player.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Only to catch hangs: every wait below ends as soon as what it waits for has happened.
constexpr auto kWatchdog = std::chrono::seconds(20);
const std::string kExitLine = "-------------Encoder Thread Exit-----------\n";

// The speech codecs' single-sample G.711 coders (tested against the segment formulas): what one
// 40 ms block of 320 samples must become.
Bytes CodeBlock(uint8_t (*code)(int16_t), const Bytes &pcm) {
    Bytes coded;
    for (int16_t sample : Samples(pcm))
        coded.push_back(code(sample));
    return coded;
}

Bytes Slice(const Bytes &bytes, size_t offset, size_t count) {
    return Bytes(bytes.begin() + offset, bytes.begin() + offset + count);
}

class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        qk::SetSoundBackend(&fake);
        qk::SetClock(&fake.clock());
        qk::SetMessageSink([](const std::string &, const std::string &) {});
        qk::SetDebugSink([this](const std::string &text) {
            std::lock_guard<std::mutex> lock(mutex);
            debugLines.push_back(text);
        });
    }
    void TearDown() override {
        if (handle) {
            EXPECT_EQ(QK_CloseCaptureSound(handle), 0);
        }
        qk::SetDebugSink({});
        qk::SetMessageSink({});
        qk::SetClock(nullptr);
        qk::SetSoundBackend(nullptr);
    }

    // Opens and starts a capture whose host callback records every block.
    void OpenAndStart(int encoder, int rate = 8000, int bits = 16, int channels = 1) {
        ASSERT_EQ(QK_OpenCaptureSound(&handle, encoder, rate, bits, channels), 0);
        ASSERT_NE(handle, nullptr);
        ASSERT_EQ(QK_SetAVDataCallBack(handle, &CaptureTest::Record, this), 0);
        ASSERT_EQ(QK_StartCaptureSound(handle), 0);
    }

    static void QK_CALL Record(QK_HANDLE handle, const void *data, int length, int reserved,
                               void *user) {
        auto *self = static_cast<CaptureTest *>(user);
        EXPECT_EQ(handle, self->handle);
        EXPECT_EQ(reserved, 0);
        std::function<void()> during;
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            const auto *bytes = static_cast<const uint8_t *>(data);
            self->blocks.emplace_back(bytes, bytes + length);
            during = self->duringCall;
        }
        self->changed.notify_all();
        if (during)
            during();
    }

    // Waits until the host has received `count` blocks; false on the watchdog.
    bool WaitForBlocks(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kWatchdog, [&] { return blocks.size() >= count; });
    }
    std::vector<Bytes> Blocks() {
        std::lock_guard<std::mutex> lock(mutex);
        return blocks;
    }
    int ExitLines() {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<int>(std::count(debugLines.begin(), debugLines.end(), kExitLine));
    }
    void Capture(const Bytes &bytes) { fake.Capture(bytes.data(), bytes.size()); }

    // Holds the first host call until Release: the encode thread is then busy in the host.
    void HoldFirstCall() {
        std::lock_guard<std::mutex> lock(mutex);
        duringCall = [this] {
            std::unique_lock<std::mutex> hold(mutex);
            if (held)
                return;
            held = true;
            changed.notify_all();
            changed.wait_for(hold, kWatchdog, [this] { return released; });
        };
    }
    bool WaitUntilHeld() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kWatchdog, [this] { return held; });
    }
    bool WaitUntilQueueEmpty() {
        auto *capture = static_cast<CAVCapture *>(static_cast<CAVBase *>(handle));
        const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
        while (capture->QueuedDeliveries() != 0) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    void Release() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            released = true;
        }
        changed.notify_all();
    }

    qk::FakeSoundBackend fake;
    QK_HANDLE handle = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Bytes> blocks;
    std::vector<std::string> debugLines;
    std::function<void()> duringCall;
    bool held = false;
    bool released = false;
};

TEST_F(CaptureTest, G711CodesEveryWholeBlockOfADelivery) {
    struct Row {
        int encoder;
        uint8_t (*code)(int16_t);
    };
    for (const Row row : {Row{STREAM_AUDIO_G711A, &G711EncodeALawSample},
                          Row{STREAM_AUDIO_G711U, &G711EncodeULawSample}}) {
        SCOPED_TRACE(row.encoder);
        blocks.clear();
        OpenAndStart(row.encoder);
        const Bytes one = Pattern(640, 1);
        const Bytes late = Pattern(3 * 640, 2);  // three blocks in one delivery
        Capture(one);
        ASSERT_TRUE(WaitForBlocks(1));
        Capture(late);
        ASSERT_TRUE(WaitForBlocks(4));
        const auto got = Blocks();
        ASSERT_EQ(got.size(), 4u);
        EXPECT_EQ(got[0], CodeBlock(row.code, one));
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(got[1 + i], CodeBlock(row.code, Slice(late, 640 * i, 640)));
        EXPECT_EQ(QK_CloseCaptureSound(handle), 0);
        handle = nullptr;
    }
}

TEST_F(CaptureTest, PcmIsHandedOnUnchangedOneCallPerDelivery) {
    struct Row {
        int bits;
        size_t blockBytes;
    };
    for (const Row row : {Row{16, 640}, Row{8, 320}}) {
        SCOPED_TRACE(row.bits);
        blocks.clear();
        OpenAndStart(STREAM_AUDIO_PCM16, 8000, row.bits, 1);
        const Bytes one = Pattern(row.blockBytes, 3);
        const Bytes two = Pattern(2 * row.blockBytes, 4);
        Capture(one);
        Capture(two);
        ASSERT_TRUE(WaitForBlocks(2));
        EXPECT_EQ(Blocks(), (std::vector<Bytes>{one, two}));
        EXPECT_EQ(QK_CloseCaptureSound(handle), 0);
        handle = nullptr;
    }
}

TEST_F(CaptureTest, AacOpensAndRunsButHandsTheHostNothing) {
    OpenAndStart(STREAM_AUDIO_AAC);
    Capture(Pattern(640, 5));
    // The stop waits for a coding pass that runs; the close joins the encode thread.
    EXPECT_EQ(QK_StopCaptureSound(handle), 0);
    EXPECT_EQ(QK_CloseCaptureSound(handle), 0);
    handle = nullptr;
    EXPECT_TRUE(Blocks().empty());
}

TEST_F(CaptureTest, OpensThatFailLeaveNoHandle) {
    struct Row {
        int encoder, rate, bits, channels;
        bool couldNotOpenCodec;
    };
    const Row rows[] = {
        {STREAM_AUDIO_IMA_ADPCM, 8000, 16, 1, true},
        {STREAM_AUDIO_G726_16K, 8000, 16, 1, true},
        {STREAM_AUDIO_G726_40K, 8000, 16, 1, true},
        {STREAM_AUDIO_NONE, 8000, 16, 1, true},
        {99, 8000, 16, 1, true},
        // G.711 packets are 320 samples of 8000 Hz 16-bit mono sound.
        {STREAM_AUDIO_G711A, 8000, 8, 1, false},
        {STREAM_AUDIO_G711U, 16000, 16, 1, false},
        {STREAM_AUDIO_G711A, 8000, 16, 2, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.encoder * 1000 + row.bits);
        QK_HANDLE out = reinterpret_cast<QK_HANDLE>(1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(QK_OpenCaptureSound(&out, row.encoder, row.rate, row.bits, row.channels), -1);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(err, row.couldNotOpenCodec ? "could not open codec\n" : "");
    }
    fake.SetCaptureDeviceResult(qk::DSERR_NODRIVER);
    QK_HANDLE out = reinterpret_cast<QK_HANDLE>(1);
    EXPECT_EQ(QK_OpenCaptureSound(&out, STREAM_AUDIO_G711A, 8000, 16, 1), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(QK_OpenCaptureSound(nullptr, STREAM_AUDIO_G711A, 8000, 16, 1), -1);
}

TEST_F(CaptureTest, NullHandlesAndTheCallsThatDoNothing) {
    EXPECT_EQ(QK_StartCaptureSound(nullptr), -1);
    EXPECT_EQ(QK_StopCaptureSound(nullptr), -1);
    EXPECT_EQ(QK_CloseCaptureSound(nullptr), -1);
    ASSERT_EQ(QK_OpenCaptureSound(&handle, STREAM_AUDIO_G711A, 8000, 16, 1), 0);
    EXPECT_EQ(QK_StopCaptureSound(handle), 0);  // never started
    EXPECT_EQ(QK_SetMSGCallBack(handle, nullptr, nullptr), 0);
}

TEST_F(CaptureTest, ABlockedHostKeepsTheDeliveryItCodesAndFiftyOneWaiting) {
    HoldFirstCall();
    OpenAndStart(STREAM_AUDIO_PCM16);
    std::vector<Bytes> sent;
    for (uint32_t i = 0; i < 60; ++i) {
        sent.push_back(Pattern(640, 100 + i));
        Capture(sent.back());
        if (i == 0) {
            ASSERT_TRUE(WaitUntilHeld());
        }
    }
    Release();
    ASSERT_TRUE(WaitForBlocks(52));
    // The queue drains; the next delivery comes right after the 52 kept.
    sent.push_back(Pattern(640, 999));
    Capture(sent.back());
    ASSERT_TRUE(WaitForBlocks(53));
    auto got = Blocks();
    ASSERT_EQ(got.size(), 53u);
    for (size_t i = 0; i < 52; ++i)
        EXPECT_EQ(got[i], sent[i]) << i;
    EXPECT_EQ(got[52], sent.back());
}

// Stop and close from a host thread while the encode thread is inside the host's callback with
// more deliveries queued: they wait for that call and hand the host nothing afterwards.
TEST_F(CaptureTest, StopAndCloseWaitForTheRunningCallAndDeliverNothingAfter) {
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "close" : "stop");
        blocks.clear();
        held = released = false;
        HoldFirstCall();
        OpenAndStart(STREAM_AUDIO_PCM16);
        const int exitLinesBefore = ExitLines();
        for (uint32_t i = 0; i < 5; ++i) {
            Capture(Pattern(640, 200 + i));
            if (i == 0) {
                ASSERT_TRUE(WaitUntilHeld());
            }
        }
        std::thread host([&] {
            const int result = close ? QK_CloseCaptureSound(handle) : QK_StopCaptureSound(handle);
            EXPECT_EQ(result, 0);
        });
        // Once the queue is empty with the capture stopped, nothing is left to deliver.
        ASSERT_TRUE(WaitUntilQueueEmpty());
        Release();
        host.join();
        EXPECT_EQ(Blocks().size(), 1u);
        if (close) {
            handle = nullptr;
            EXPECT_EQ(ExitLines(), exitLinesBefore + 1);
            continue;
        }
        // Started again, the capture's next block is the first the host gets.
        const Bytes next = Pattern(640, 300);
        ASSERT_EQ(QK_StartCaptureSound(handle), 0);
        Capture(next);
        ASSERT_TRUE(WaitForBlocks(2));
        EXPECT_EQ(Blocks().back(), next);
        EXPECT_EQ(QK_CloseCaptureSound(handle), 0);
        handle = nullptr;
    }
}

// Calls made from inside the host's callback: none waits for the thread it runs on.
TEST_F(CaptureTest, CallsFromInsideTheCallback) {
    enum class Call { Close, Stop, SetNull };
    for (const Call call : {Call::Close, Call::Stop, Call::SetNull}) {
        SCOPED_TRACE(static_cast<int>(call));
        blocks.clear();
        int result = 99;
        {
            std::lock_guard<std::mutex> lock(mutex);
            duringCall = [&, call] {
                if (result != 99)
                    return;
                switch (call) {
                case Call::Close: result = QK_CloseCaptureSound(handle); break;
                case Call::Stop: result = QK_StopCaptureSound(handle); break;
                case Call::SetNull: result = QK_SetAVDataCallBack(handle, nullptr, nullptr); break;
                }
            };
        }
        OpenAndStart(STREAM_AUDIO_G711A);
        Capture(Pattern(3 * 640, 7));  // three packets, the call comes in the first
        ASSERT_TRUE(WaitForBlocks(1));
        // A second delivery reaches the host only when the capture goes on as it was.
        Capture(Pattern(640, 8));
        const size_t expected = call == Call::Close ? 4 : 1;
        if (call == Call::Close) {
            ASSERT_TRUE(WaitForBlocks(expected));
        }
        // The stop waits for the pass that ran the call, so its result can be read.
        EXPECT_EQ(QK_StopCaptureSound(handle), 0);
        EXPECT_EQ(result, call == Call::Close ? -1 : 0);
        EXPECT_EQ(Blocks().size(), expected);
        {
            std::lock_guard<std::mutex> lock(mutex);
            duringCall = nullptr;
        }
        EXPECT_EQ(QK_CloseCaptureSound(handle), 0);
        handle = nullptr;
    }
}

}  // namespace
