#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "FakeSoundFixture.h"
#include "platform/DiagnosticOutput.h"
#include "sound/SoundInput.h"

using qk::DS_OK;
using qk::DSERR_GENERIC;
using qk::DSERR_NODRIVER;
using qk::SetMessageSink;
using qk::SoundCall;

namespace {

class SoundCaptureTest : public FakeSoundTest {
protected:
    void SetUp() override {
        FakeSoundTest::SetUp();
        SetMessageSink([this](const std::string &text, const std::string &caption) {
            std::lock_guard<std::mutex> lock(mutex);
            messages.push_back(caption + ": " + text);
        });
    }
    void TearDown() override {
        input.reset();
        SetMessageSink({});
        FakeSoundTest::TearDown();
    }

    // Opens the input with a callback that records every delivery.
    int Open(int rate, int bits, int channels) {
        input = std::make_unique<CSoundInput>();
        int result = input->Open(rate, bits, channels);
        input->SetDataCallback(&SoundCaptureTest::Record, this);
        return result;
    }
    static int QK_CALL Record(const uint8_t *data, int length, void *user) {
        auto *self = static_cast<SoundCaptureTest *>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->deliveries.emplace_back(data, data + length);
        return 0;
    }
    std::vector<std::vector<uint8_t>> Deliveries() {
        std::lock_guard<std::mutex> lock(mutex);
        return deliveries;
    }
    void Capture(const std::vector<uint8_t> &bytes) { fake_.Capture(bytes.data(), bytes.size()); }

    std::unique_ptr<CSoundInput> input;
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> deliveries;
    std::vector<std::string> messages;
};

struct CaptureLayout {
    int rate, bits, channels;
    uint32_t blockBytes, bufferBytes;
};

TEST_F(SoundCaptureTest, FormatTable) {
    const CaptureLayout layouts[] = {
        {8000, 16, 1, 640, 40960},
        {16000, 16, 1, 1280, 81920},
        {8000, 8, 1, 320, 20480},
        {44100, 16, 2, 7056, 451584},
        // 24030 bytes a second / 25 = 961, down to whole 3-byte frames: 960.
        {8010, 24, 1, 960, 61440},
    };
    for (const CaptureLayout &layout : layouts) {
        SCOPED_TRACE(layout.rate * 100 + layout.bits);
        ASSERT_EQ(Open(layout.rate, layout.bits, layout.channels), 0);
        ASSERT_EQ(input->Start(), 0);
        CSoundCapture &capture = *input->Capture();
        EXPECT_EQ(capture.BlockBytes(), layout.blockBytes);
        EXPECT_EQ(capture.BufferBytes(), layout.bufferBytes);
        EXPECT_EQ(capture.BlockBytes() % ((layout.bits / 8) * layout.channels), 0u);
        for (uint32_t i = 0; i < CSoundCapture::kBlocks; ++i)
            EXPECT_EQ(capture.Notification(i).dwOffset, (i + 1) * layout.blockBytes - 1);
        EXPECT_EQ(capture.Stop(), 0);
    }
}

TEST_F(SoundCaptureTest, WholeBlocksOnlyTheRestLater) {
    ASSERT_EQ(Open(8000, 16, 1), 0);
    ASSERT_EQ(input->Start(), 0);
    auto sound = Pattern(1280, 1);
    Capture({sound.begin(), sound.begin() + 1000});
    ASSERT_EQ(Deliveries().size(), 1u);
    EXPECT_EQ(Deliveries()[0], std::vector<uint8_t>(sound.begin(), sound.begin() + 640));
    Capture({sound.begin() + 1000, sound.end()});
    ASSERT_EQ(Deliveries().size(), 2u);
    EXPECT_EQ(Deliveries()[1], std::vector<uint8_t>(sound.begin() + 640, sound.end()));
}

TEST_F(SoundCaptureTest, SoundAcrossTheWrapComesInOneCallEndOfBufferFirst) {
    ASSERT_EQ(Open(8000, 16, 1), 0);
    ASSERT_EQ(input->Start(), 0);
    std::vector<uint8_t> all;
    for (int i = 0; i < 63; ++i) {
        auto block = Pattern(640, i);
        all.insert(all.end(), block.begin(), block.end());
        Capture(block);
    }
    ASSERT_EQ(Deliveries().size(), 63u);
    auto wrapping = Pattern(1280, 99);
    all.insert(all.end(), wrapping.begin(), wrapping.end());
    Capture(wrapping);
    auto got = Deliveries();
    ASSERT_EQ(got.size(), 64u);
    EXPECT_EQ(got.back(), wrapping);
    std::vector<uint8_t> joined;
    for (auto &d : got)
        joined.insert(joined.end(), d.begin(), d.end());
    EXPECT_EQ(joined, all);
}

TEST_F(SoundCaptureTest, SoundAnnouncedBeforeStopIsDeliveredThenTheThreadEnds) {
    ASSERT_EQ(Open(8000, 16, 1), 0);
    ASSERT_EQ(input->Start(), 0);
    auto block = Pattern(640, 5);
    // No waiting for the thread: the stop may find the notification still signalled.
    fake_.Capture(block.data(), block.size(), false);
    EXPECT_EQ(input->Capture()->Stop(), 0);
    EXPECT_FALSE(input->Capture()->Capturing());
    ASSERT_EQ(Deliveries().size(), 1u);
    EXPECT_EQ(Deliveries()[0], block);
    // Nothing after Stop has returned.
    Capture(Pattern(640, 6));
    EXPECT_EQ(Deliveries().size(), 1u);
}

TEST_F(SoundCaptureTest, StopStartAndStartAgain) {
    ASSERT_EQ(Open(8000, 16, 1), 0);
    CSoundCapture &capture = *input->Capture();
    EXPECT_EQ(capture.Stop(), 0);  // before any start: nothing to do
    ASSERT_EQ(input->Start(), 0);
    // A second start while capturing is refused and changes nothing.
    EXPECT_EQ(input->Start(), 1);
    auto first = Pattern(640, 1);
    Capture(first);
    EXPECT_EQ(capture.Stop(), 0);
    EXPECT_EQ(capture.Stop(), 0);
    EXPECT_EQ(fake_.StartedCaptures(), 0);

    ASSERT_EQ(input->Start(), 0);
    EXPECT_TRUE(capture.Capturing());
    auto second = Pattern(640, 2);
    Capture(second);
    EXPECT_EQ(Deliveries(), (std::vector<std::vector<uint8_t>>{first, second}));
    EXPECT_EQ(capture.Stop(), 0);
    EXPECT_FALSE(capture.Capturing());
}

TEST_F(SoundCaptureTest, NoDeviceShowsTheMessageOnceAndDeliversNothing) {
    fake_.SetCaptureDeviceResult(DSERR_NODRIVER);
    EXPECT_EQ(Open(8000, 16, 1), -2);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "音频测试: 没有可用的音频采集设备");
    EXPECT_EQ(input->Open(8000, 16, 1), -1);
    EXPECT_EQ(input->Start(), 1);
    Capture(Pattern(640, 1));
    EXPECT_TRUE(Deliveries().empty());
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_EQ(input->Capture()->Stop(), 0);

    CSoundInput unopened;
    EXPECT_EQ(unopened.Start(), -1);
}

TEST_F(SoundCaptureTest, StartsThatCannotCaptureGiveOneAndLeaveNoThread) {
    struct Case {
        int bits, channels;
        SoundCall fault;
    } cases[] = {
        {4, 1, SoundCall::Lock},   // block alignment 0
        {16, 0, SoundCall::Lock},  // no channels
        {16, 1, SoundCall::CreateCaptureBuffer},
        {16, 1, SoundCall::QueryNotify},
        {16, 1, SoundCall::SetNotificationPositions},
        {16, 1, SoundCall::CaptureStart},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault) * 100 + c.bits + c.channels);
        ASSERT_EQ(Open(8000, c.bits, c.channels), 0);
        if (c.bits == 16 && c.channels == 1)
            fake_.SetFault(c.fault, DSERR_GENERIC);
        EXPECT_EQ(input->Start(), 1);
        EXPECT_FALSE(input->Capture()->Capturing());
        fake_.SetFault(c.fault, DS_OK);
        EXPECT_EQ(input->Capture()->Stop(), 0);
        // The capture can still start once the fault is gone.
        if (c.bits == 16 && c.channels == 1) {
            EXPECT_EQ(input->Start(), 0);
            EXPECT_EQ(input->Capture()->Stop(), 0);
        }
    }
}

}  // namespace
