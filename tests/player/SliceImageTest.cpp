// Slice images driven by a player: the file frame handler's answers while requests wait (a
// scripted decoder), a Motion JPEG file whose pictures carry their second in the luma, read
// without Play into recording displays (FFmpeg's decoding of the same file is the oracle), a
// live stream, and the export.
#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "PlayerTestSupport.h"
#include "player/AVPlayer.h"

namespace {

using enginetest::CurrentDecoderLog;
using enginetest::DecoderLog;
using enginetest::OutputLog;
using enginetest::ScriptFrame;

constexpr HWND kA = 0xA, kB = 0xB, kC = 0xC;

// The slice fixture: 64x48 pictures, 5 a second, 25 s.
constexpr int kWidth = 64, kHeight = 48, kRate = 5;

// The first luma byte of FFmpeg's decoding of the picture at the start of a second.
int OracleLuma(int second) {
    static const std::vector<uint8_t> pictures =
        fed_stream_test::ReadFile(playertest::Fixture("slices.yuv"));
    const size_t at = size_t(second) * kRate * Yv12Layout(kWidth, kHeight).BufferSize();
    return at < pictures.size() ? pictures[at] : -1;
}

struct MessageLog {
    std::vector<int> codes;
    static void QK_CALL OnMessage(QK_HANDLE, int code, const char *, void *user) {
        static_cast<MessageLog *>(user)->codes.push_back(code);
    }
};

class SliceImagePlayer : public ::testing::Test {
protected:
    void SetUp() override { CurrentDecoderLog() = &decoder_; }
    void TearDown() override {
        player_.reset();
        CurrentDecoderLog() = nullptr;
    }
    // A player with recording displays on the scripted decoder, or on the real one.
    CAVPlayer &Make(bool realDecoder) {
        PlayerSeams seams = enginetest::RecordingSeams(output_);
        if (realDecoder)
            seams.openCodec = nullptr;
        player_ = std::make_unique<CAVPlayer>(seams);
        player_->SetMSGCallBack(player_.get(), &MessageLog::OnMessage, &messages_);
        return *player_;
    }
    int Offer(ScriptFrame f) {
        CodecFrame frame;
        enginetest::ToCodecFrame(f, frame);
        return player_->OnFileFrame(&frame);
    }
    std::vector<int> Seeks() {
        std::lock_guard<std::mutex> lock(decoder_.mutex);
        return decoder_.seeks;
    }
    size_t RenderersOf(HWND window) {
        std::lock_guard<std::mutex> lock(output_.mutex);
        return size_t(
            std::count_if(output_.renderers.begin(), output_.renderers.end(),
                          [window](const OutputLog::Made &m) { return m.window == window; }));
    }
    bool WaitForShows(size_t n) {
        return playertest::WaitFor([&] { return output_.Shown().size() >= n; });
    }
    using Shows = OutputLog::Shows;

    DecoderLog decoder_;
    OutputLog output_;
    MessageLog messages_;
    std::unique_ptr<CAVPlayer> player_;
};

// A file that is not playing holds every frame; while a request waits, a frame that is not a
// picture is used up so that reading goes on to a picture, and a held end of the file makes the
// next request current by its seek. Every frame's recording message goes out, also when the
// slice images use the frame up.
TEST_F(SliceImagePlayer, FileFramesWhileRequestsWait) {
    enum Slices { kNoList, kIdle, kPending, kCurrent };
    enum Kind { kPicture, kPcm, kEnd };
    struct Case {
        Slices slices;
        Kind kind;
        bool playing;
        int result;
        std::vector<int> seeks;
    };
    const Case cases[] = {
        {kNoList, kPcm, false, -1, {}},
        {kIdle, kPcm, false, -1, {}},
        {kPending, kPcm, false, 0, {}},
        {kCurrent, kPcm, false, 0, {}},
        {kNoList, kEnd, false, -1, {}},
        {kIdle, kEnd, false, -1, {}},
        {kPending, kEnd, false, 0, {10}},
        {kCurrent, kEnd, false, -1, {}},
        {kNoList, kPicture, false, -1, {}},
        {kIdle, kPicture, false, -1, {}},
        {kPending, kPicture, false, 0, {10}},
        {kCurrent, kPicture, false, -1, {}},  // taken; nothing more asked: held
        // Playing, the end stays the end (0x400, the thread ends).
        {kPending, kEnd, true, -10, {}},
    };
    int row = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << row++);
        Make(false);
        ASSERT_EQ(player_->OpenFile("/a/file.avi"), 0);
        if (c.slices != kNoList) {
            ASSERT_EQ(player_->SetSliceImage(kA, 10), 0);
        }
        if (c.slices == kIdle) {
            ASSERT_EQ(player_->RemoveSliceImage(kA), 0);  // a list with nothing in it
        }
        if (c.slices == kCurrent) {
            ASSERT_EQ(Offer(enginetest::Picture(16, 8, 1)), 0);
        }
        if (c.playing) {
            ASSERT_EQ(player_->Play(0, 0x1234), 0);
            player_->Pause(1);
        }
        decoder_.seeks.clear();
        messages_.codes.clear();
        ScriptFrame f = c.kind == kPicture ? enginetest::Picture(16, 8, 3)
                        : c.kind == kPcm   ? enginetest::Pcm(640)
                                           : enginetest::OfKind(FRAME_KIND_END_OF_FILE);
        f.recordStatus = RECORD_STATUS_FIRST_WRITE_1;
        EXPECT_EQ(Offer(f), c.result);
        EXPECT_EQ(Seeks(), c.seeks);
        // An end that stays held is told, playing or not.
        std::vector<int> messages = c.playing ? std::vector<int>{} : std::vector<int>{0x100};
        if (c.kind == kEnd && c.result != 0)
            messages.push_back(0x400);
        EXPECT_EQ(messages_.codes, messages);
        player_.reset();
    }
}

// Through the decode thread: a file whose first frame is sound, and one whose held frame is the
// end; in both the next picture after the request's seek is its slice picture.
TEST_F(SliceImagePlayer, SoundFirstOrAHeldEndStillGivesTheSlicePicture) {
    for (const int first : {int(FRAME_KIND_PCM), int(FRAME_KIND_END_OF_FILE)}) {
        SCOPED_TRACE(first);
        output_.shownFirstBytes.clear();
        output_.shownWindows.clear();
        {
            std::lock_guard<std::mutex> lock(decoder_.mutex);
            decoder_.seeks.clear();
            decoder_.script.clear();
            decoder_.script.push_back(first == FRAME_KIND_PCM ? enginetest::Pcm(640)
                                                              : enginetest::OfKind(first));
            if (first == FRAME_KIND_PCM)
                decoder_.script.push_back(enginetest::Picture(16, 8, 1));
            decoder_.script.push_back(enginetest::Picture(16, 8, 2));
        }
        decoder_.reads = 0;
        Make(false);
        ASSERT_EQ(player_->OpenFile("/a/file.avi"), 0);
        ASSERT_EQ(player_->StartDecoding(), 0);
        ASSERT_TRUE(playertest::WaitFor([&] { return decoder_.reads.load() >= 1; }));
        ASSERT_EQ(player_->SetSliceImage(kA, 10), 0);
        ASSERT_TRUE(WaitForShows(1));
        EXPECT_EQ(output_.Shown(), (Shows{{kA, 2}}));
        EXPECT_EQ(Seeks(), (std::vector<int>{0, 10}));
        player_.reset();
    }
}

TEST_F(SliceImagePlayer, ALiveStreamKeepsItsRequestsPending) {
    Make(false);
    StreamFrameInfo info = playertest::StreamInfo(STREAM_VIDEO_H264, STREAM_AUDIO_NONE);
    ASSERT_EQ(player_->OpenStream(&info), 0);
    ASSERT_EQ(player_->Play(0, 0x1234), 0);
    ASSERT_EQ(player_->SetSliceImage(kA, 3), 0);
    for (int i = 0; i < 3; ++i) {
        ScriptFrame f = enginetest::Picture(16, 8, 5);
        CodecFrame frame;
        enginetest::ToCodecFrame(f, frame);
        EXPECT_EQ(player_->OnStreamFrame(&frame), 0);
    }
    size_t pending, current, shown;
    player_->SliceImages()->Counts(&pending, &current, &shown);
    EXPECT_EQ(pending, 1u);
    EXPECT_EQ(current + shown, 0u);
    EXPECT_EQ(RenderersOf(kA), 0u);
}

// The real file decoder, without Play: each request seeks and takes the first picture of its
// second, then the file holds at that picture.
TEST_F(SliceImagePlayer, RequestsOnAFileWithoutPlayTakeThePictureOfTheirSecond) {
    CAVPlayer &player = Make(true);
    ASSERT_EQ(player.OpenFile(playertest::Fixture("slices.avi").c_str()), 0);
    ASSERT_EQ(player.StartDecoding(), 0);
    ASSERT_EQ(player.SetSliceImage(kA, 10), 0);
    ASSERT_EQ(player.SetSliceImage(kB, 20), 0);
    ASSERT_TRUE(WaitForShows(2));
    EXPECT_EQ(output_.Shown(), (Shows{{kA, OracleLuma(10)}, {kB, OracleLuma(20)}}));
    ASSERT_NE(OracleLuma(10), OracleLuma(20));
    int seconds = -1;
    EXPECT_EQ(player.GetPlayTime(&seconds), 0);
    EXPECT_EQ(seconds, 20);  // held at the last slice picture

    // The same request again changes nothing; another time for A reuses A's display.
    ASSERT_EQ(player.SetSliceImage(kA, 10), 0);
    ASSERT_EQ(player.SetSliceImage(kA, 15), 0);
    ASSERT_TRUE(WaitForShows(3));
    EXPECT_EQ(output_.Shown().back(), std::make_pair(kA, OracleLuma(15)));
    EXPECT_EQ(RenderersOf(kA), 1u);

    // Two requests of one window, each with a display of its own.
    ASSERT_EQ(player.SetSliceImage(kC, 5), 0);
    ASSERT_EQ(player.SetSliceImage(kC, 8), 0);
    ASSERT_TRUE(WaitForShows(5));
    const Shows shown = output_.Shown();
    EXPECT_EQ(Shows(shown.begin() + 3, shown.end()),
              (Shows{{kC, OracleLuma(5)}, {kC, OracleLuma(8)}}));
    EXPECT_EQ(RenderersOf(kC), 2u);
    EXPECT_EQ(shown.size(), 5u);  // nothing shown twice meanwhile

    // Refresh draws every shown slice again, also without a picture of the player's own.
    EXPECT_EQ(player.Refresh(), -1);
    const Shows redrawn = output_.Shown();
    EXPECT_EQ(
        Shows(redrawn.begin() + 5, redrawn.end()),
        (Shows{
            {kB, OracleLuma(20)}, {kA, OracleLuma(15)}, {kC, OracleLuma(5)}, {kC, OracleLuma(8)}}));
}

TEST(SliceImageExport, ResultsOfQkSetSliceImage) {
    playertest::Player player = playertest::OpenFile(playertest::Fixture("slices.avi"));
    ASSERT_TRUE(player);
    EXPECT_EQ(QK_SetSliceImage(nullptr, 0, 5), -1);
    EXPECT_EQ(QK_SetSliceImage(player.get(), 7, -1), -1);  // no request was ever made
    EXPECT_EQ(QK_SetSliceImage(player.get(), 0, 5), 0);    // window 0: taken, never drawn
    EXPECT_EQ(QK_SetSliceImage(player.get(), 7, -1), 0);   // a window without requests
    EXPECT_EQ(QK_SetSliceImage(player.get(), 0, -1), 0);
}

}  // namespace
