// The decode channel: opening once, the decode thread's reads, re-offers and sleeps, its end at
// the end of a file and the seeks that start reading again, and the close.
#include <gtest/gtest.h>

#include <string>

#include "EngineTestSupport.h"
#include "platform/DiagnosticOutput.h"
#include "player/DecodeChannel.h"

namespace enginetest {
namespace {

// The frame callback of a test: what it answers to each offer, and what it saw.
struct Receiver {
    std::function<int(CodecFrame *)> answer = [](CodecFrame *) { return 0; };
    std::mutex mutex;
    std::vector<int> kinds;  // kind of each offer
    std::vector<int> readsAtOffer;
    DecoderLog *log = nullptr;

    static int Callback(CodecFrame *frame, void *user) {
        auto *self = static_cast<Receiver *>(user);
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->kinds.push_back(frame->kind);
            self->readsAtOffer.push_back(self->log->reads.load());
        }
        return self->answer(frame);
    }
    std::vector<int> Kinds() {
        std::lock_guard<std::mutex> lock(mutex);
        return kinds;
    }
};

class DecodeChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        CurrentDecoderLog() = &log_;
        receiver_.log = &log_;
        qk::SetDebugSink([this](const std::string &text) {
            std::lock_guard<std::mutex> lock(debugMutex_);
            debug_.push_back(text);
        });
    }
    void TearDown() override {
        channel_.reset();
        qk::SetDebugSink({});
        CurrentDecoderLog() = nullptr;
    }
    CDecodeChannel &OpenedChannel() {
        channel_ = std::make_unique<CDecodeChannel>(&receiver_, &MakeScriptedHandle);
        EXPECT_EQ(channel_->OpenFile("/some/file.avi"), 0);
        channel_->SetFrameCallback(&Receiver::Callback);
        return *channel_;
    }
    int ThreadExits() {
        std::lock_guard<std::mutex> lock(debugMutex_);
        return int(std::count(debug_.begin(), debug_.end(),
                              "-------------Decoder Thread Exit-----------\n"));
    }
    void Script(std::initializer_list<ScriptFrame> frames) {
        std::lock_guard<std::mutex> lock(log_.mutex);
        for (const ScriptFrame &f : frames)
            log_.script.push_back(f);
    }

    DecoderLog log_;
    Receiver receiver_;
    std::unique_ptr<CDecodeChannel> channel_;
    CountingClock clock_;
    ClockInstaller installer_{clock_};
    std::mutex debugMutex_;
    std::vector<std::string> debug_;
};

}  // namespace

TEST_F(DecodeChannelTest, OpensOnceAndTakesPathsUpTo511Characters) {
    CDecodeChannel channel(&receiver_, &MakeScriptedHandle);
    EXPECT_EQ(channel.SetPlayTime(0), -1);  // never opened: nothing starts
    EXPECT_FALSE(channel.HasThread());
    EXPECT_EQ(channel.OpenFile(nullptr), -1);
    EXPECT_EQ(channel.OpenFile(std::string(512, 'a').c_str()), -1);
    EXPECT_TRUE(log_.opens.empty());  // refused, not cut to another file's name
    const std::string longest(511, 'b');
    EXPECT_EQ(channel.OpenFile(longest.c_str()), 0);
    ASSERT_EQ(log_.opens.size(), 1u);
    EXPECT_EQ(std::string(log_.opens[0].path), longest);
    EXPECT_EQ(log_.opens[0].decoderType, DECODER_TYPE_FILE);
    EXPECT_EQ(log_.opens[0].sourceKind, 2);
    EXPECT_EQ(channel.OpenFile("/other"), -1);
    EXPECT_EQ(channel.OpenStream(96, 1, 320, 240, READ_MODE_PACKETS), -1);
    EXPECT_EQ(channel.ReadMode(), READ_MODE_DEMUXER);  // the refused open stored nothing
    EXPECT_EQ(log_.opens.size(), 1u);
}

TEST_F(DecodeChannelTest, StreamCodesGiveTheDecoderType) {
    struct Case {
        int video, audio;
        int32_t type, g726;
        int result;
    };
    const Case cases[] = {
        {96, 0, 0x3, 0, 0},
        {96, 2, 0x1103, 0, 0},
        {0, 1, 0x1100, 0, 0},
        {150, 19, 0x1108, 0, 0},
        {96, 7, 0x1403, 40000, 0},
        {26, 20, 0x1106, 0, 0},
        {100, 0, 0x7, 0, 0},
        {150, 4, 0x1408, 16000, 0},
        // No known code at all: no decoder is built.
        {0, 0, 0, 0, -1},
        {9, 32, 0, 0, -1},
    };
    for (const Case &c : cases) {
        log_.opens.clear();
        CDecodeChannel channel(&receiver_, &MakeScriptedHandle);
        EXPECT_EQ(channel.OpenStream(c.video, c.audio, 352, 288, READ_MODE_PACKETS), c.result)
            << c.video << "/" << c.audio;
        ASSERT_EQ(log_.opens.size(), 1u);
        EXPECT_EQ(log_.opens[0].decoderType, c.type) << c.video << "/" << c.audio;
        EXPECT_EQ(log_.opens[0].g726BitRate, c.g726) << c.video << "/" << c.audio;
        EXPECT_EQ(log_.opens[0].sourceKind, 0);
        EXPECT_EQ(log_.opens[0].width, 352);
        EXPECT_EQ(channel.ReadMode(), READ_MODE_PACKETS);  // stored whatever the result
    }
}

// A refused frame is offered again after 10 ms without a new read; a consumed or dropped one is
// followed at once by the next read; an empty read sleeps 10 ms; -10 ends the thread.
TEST_F(DecodeChannelTest, ReoffersRefusedFramesAndEndsOnRequest) {
    CDecodeChannel &channel = OpenedChannel();
    int offersOfFirst = 0;
    receiver_.answer = [&](CodecFrame *frame) {
        if (frame->kind == FRAME_KIND_END_OF_FILE)
            return -10;
        if (frame->timestamp == 1)
            return ++offersOfFirst < 3 ? -5 : 0;
        return 1;
    };
    // Two empty reads, then the frames.
    log_.onRead = [this](int read) {
        if (read == 3)
            Script({Picture(4, 2, 1, 1), Picture(4, 2, 1, 2), OfKind(FRAME_KIND_END_OF_FILE)});
    };
    ASSERT_EQ(channel.SetPlayTime(0), 0);
    ASSERT_TRUE(WaitFor([&] { return !channel.HasThread(); }));
    EXPECT_EQ(log_.reads.load(), 5);  // 2 empty, 3 frames: no read while the first was held
    EXPECT_EQ(receiver_.readsAtOffer, (std::vector<int>{3, 3, 3, 4, 5}));
    EXPECT_EQ(clock_.Sleeps(), (std::vector<uint32_t>{10, 10, 10, 10}));
    EXPECT_EQ(ThreadExits(), 1);
    // The end was asked for: the thread stays ended until a seek.
    EXPECT_EQ(log_.reads.load(), 5);
}

TEST_F(DecodeChannelTest, ASeekAfterTheEndStartsReadingAgain) {
    CDecodeChannel &channel = OpenedChannel();
    receiver_.answer = [](CodecFrame *f) { return f->kind == FRAME_KIND_END_OF_FILE ? -10 : 0; };
    Script({Picture(4, 2), OfKind(FRAME_KIND_END_OF_FILE)});
    ASSERT_EQ(channel.SetPlayTime(0), 0);
    ASSERT_TRUE(WaitFor([&] { return !channel.HasThread(); }));
    Script({Picture(4, 2), OfKind(FRAME_KIND_END_OF_FILE)});
    ASSERT_EQ(channel.SetPlayTime(30), 0);
    ASSERT_TRUE(WaitFor([&] { return ThreadExits() == 2; }));
    EXPECT_EQ(receiver_.Kinds(), (std::vector<int>{1, 0x1100, 1, 0x1100}));
    EXPECT_EQ(log_.seeks, (std::vector<int>{0, 30}));
    // A seek the decoder refuses starts nothing.
    log_.seekResult = -1;
    EXPECT_EQ(channel.SetPlayTime(5), -1);
    EXPECT_FALSE(channel.HasThread());
}

// A seek from inside the callback that sees the end (a host looping its file from the 0x400
// message) keeps the thread reading.
TEST_F(DecodeChannelTest, ASeekFromTheEndCallbackKeepsReading) {
    CDecodeChannel &channel = OpenedChannel();
    int ends = 0;
    receiver_.answer = [&](CodecFrame *f) {
        if (f->kind != FRAME_KIND_END_OF_FILE)
            return 0;
        if (++ends == 1) {
            EXPECT_EQ(channel.SetPlayTime(0), 0);
            Script({Picture(4, 2), OfKind(FRAME_KIND_END_OF_FILE)});
        }
        return -10;
    };
    Script({Picture(4, 2), OfKind(FRAME_KIND_END_OF_FILE)});
    ASSERT_EQ(channel.SetPlayTime(0), 0);
    ASSERT_TRUE(WaitFor([&] { return ThreadExits() == 1; }));
    EXPECT_EQ(ends, 2);
    EXPECT_EQ(receiver_.Kinds(), (std::vector<int>{1, 0x1100, 1, 0x1100}));
}

// The close stops the decoder first, so a read blocked in it returns and the thread ends; the
// close is refused on the decode thread itself.
TEST_F(DecodeChannelTest, CloseEndsABlockedReadAndIsRefusedOnTheDecodeThread) {
    CDecodeChannel &channel = OpenedChannel();
    std::atomic<int> closeFromThread{-1};
    log_.onRead = [&](int read) {
        if (read == 1) {
            closeFromThread = channel.Close() ? 1 : 0;
            return;
        }
        while (log_.stops.load() == 0)
            std::this_thread::yield();
    };
    ASSERT_EQ(channel.SetPlayTime(0), 0);
    ASSERT_TRUE(WaitFor([&] { return log_.reads.load() >= 2; }));
    EXPECT_TRUE(channel.Close());
    EXPECT_EQ(closeFromThread.load(), 0);
    EXPECT_EQ(ThreadExits(), 1);
    EXPECT_FALSE(channel.HasThread());
    EXPECT_EQ(channel.SetPlayTime(0), -1);  // closed: no new thread
}

// Without Play a file's end is held and offered again; a seek leaves it behind and reads again.
TEST_F(DecodeChannelTest, ASeekLeavesAHeldEndBehind) {
    CDecodeChannel &channel = OpenedChannel();
    std::atomic<int> endOffers{0};
    receiver_.answer = [&](CodecFrame *f) {
        if (f->kind != FRAME_KIND_END_OF_FILE)
            return 0;
        ++endOffers;
        return -1;
    };
    Script({Picture(4, 2), OfKind(FRAME_KIND_END_OF_FILE)});
    ASSERT_EQ(channel.SetPlayTime(0), 0);
    ASSERT_TRUE(WaitFor([&] { return endOffers.load() >= 3; }));
    const int readsAtEnd = log_.reads.load();
    EXPECT_EQ(readsAtEnd, 2);
    Script({Picture(4, 2, 9)});
    ASSERT_EQ(channel.SetPlayTime(0), 0);
    ASSERT_TRUE(WaitFor([&] {
        const std::vector<int> kinds = receiver_.Kinds();
        return std::count(kinds.begin(), kinds.end(), FRAME_KIND_PICTURE) == 2;
    }));
    EXPECT_GT(log_.reads.load(), readsAtEnd);
}

// Running out of memory on the decode thread (a read, or a handler starting a recording) must
// not end the process: the read is tried again and the frame offered again.
TEST_F(DecodeChannelTest, AThrowingReadOrHandlerIsTriedAgain) {
    CDecodeChannel &channel = OpenedChannel();
    int offers = 0;
    receiver_.answer = [&](CodecFrame *f) {
        if (f->kind == FRAME_KIND_END_OF_FILE)
            return -10;
        if (++offers == 1)
            throw std::bad_alloc();
        return 0;
    };
    log_.onRead = [this](int read) {
        if (read == 1)
            throw std::bad_alloc();
    };
    Script({Picture(4, 2, 1, 1), OfKind(FRAME_KIND_END_OF_FILE)});
    ASSERT_EQ(channel.SetPlayTime(0), 0);
    ASSERT_TRUE(WaitFor([&] { return ThreadExits() == 1; }));
    EXPECT_EQ(receiver_.Kinds(), (std::vector<int>{1, 1, 0x1100}));
    EXPECT_EQ(log_.reads.load(), 3);
}

}  // namespace enginetest
