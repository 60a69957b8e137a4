// The exported player functions as a host calls them: results for a NULL handle and for the
// host's pointers, the open matrix of video and sound codes, and a full queue reported to the
// host that feeds a paused player.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "PlayerTestSupport.h"

namespace {

using playertest::StreamInfo;

// The tests call the exported functions directly and judge them by two things: the result code and
// what is left in the output variables. Outputs are filled beforehand with this value, so that a
// call which writes 0 can be told from one which writes nothing. Tests that need a working player
// open one through playertest::OpenStream, keep the returned owner in scope and pass its raw
// handle to the calls.
constexpr int kUntouched = 12345;

TEST(PlayerInterface, NullHandleGivesTheResultOfEachExport) {
    int a = kUntouched, b = kUntouched, c = kUntouched;
    const StreamFrameInfo info = StreamInfo(STREAM_VIDEO_H264, STREAM_AUDIO_NONE);
    const uint8_t byte = 0;
    const int param[5] = {};
    const QK_RECT rect{0, 0, 8, 8};
    struct Case {
        const char *name;
        std::function<int()> call;
        int expected;
    };
    // The calls are stored as functions and run only in the loop below, in table order. The
    // lambdas that take outputs hold a, b and c by reference, so those must stay in scope until
    // the loop ends.
    const Case cases[] = {
        {"Initial", [] { return QK_Initial(); }, 0},
        {"Free", [] { return QK_Free(); }, 0},
        {"CloseRecFile", [] { return QK_CloseRecFile(nullptr); }, -1},
        {"CloseStream", [] { return QK_CloseStream(nullptr); }, 0},
        {"InputData", [&] { return QK_InputData(nullptr, &byte, 1, &info); }, -1},
        {"SetFrameCache", [] { return QK_SetFrameCache(nullptr, 10); }, -1},
        {"ResetVideoBuffer", [] { return QK_ResetVideoBuffer(nullptr); }, -1},
        {"GetVideoBufferInfo", [&] { return QK_GetVideoBufferInfo(nullptr, &a, &b, &c); }, -1},
        {"SetStreamInfo", [&] { return QK_SetStreamInfo(nullptr, &info); }, -1},
        {"GetStreamInfo", [] { return QK_GetStreamInfo(nullptr, 1); }, 0},
        {"GetVideoFrame", [] { return QK_GetVideoFrame(nullptr, 1); }, 0},
        {"SetVertBlank", [] { return QK_SetVertBlank(nullptr, 1); }, 0},
        {"SetStopFlag", [] { return QK_SetStopFlag(nullptr); }, 0},
        {"SetVolume", [] { return QK_SetVolume(nullptr, 50); }, 0},
        {"Play", [] { return QK_Play(nullptr, 0); }, -1},
        {"Play2", [] { return QK_Play2(nullptr, 0, 1); }, -1},
        {"Stop", [] { return QK_Stop(nullptr); }, -1},
        {"Pause", [] { return QK_Pause(nullptr, 1); }, -1},
        {"OneByOne", [] { return QK_OneByOne(nullptr); }, -1},
        {"SetSpeed", [] { return QK_SetSpeed(nullptr, 1); }, -1},
        {"GetSpeed", [&] { return QK_GetSpeed(nullptr, &a); }, -1},
        {"SetPlayTime", [] { return QK_SetPlayTime(nullptr, 0); }, -1},
        {"GetPlayTime", [&] { return QK_GetPlayTime(nullptr, &a); }, -1},
        {"GetFileTotalTime", [&] { return QK_GetFileTotalTime(nullptr, &a); }, -1},
        {"GetPictureSize", [&] { return QK_GetPictureSize(nullptr, &a, &b); }, -1},
        {"Refresh", [] { return QK_Refresh(nullptr); }, -1},
        {"SetSliceImage", [] { return QK_SetSliceImage(nullptr, 1, 10); }, -1},
        {"OpenSound", [] { return QK_OpenSound(nullptr); }, -1},
        {"CloseSound", [] { return QK_CloseSound(nullptr); }, -1},
        {"ShowRect", [&] { return QK_ShowRect(nullptr, &rect); }, -1},
        {"SetWindowMode", [] { return QK_SetWindowMode(nullptr, 1); }, -1},
        {"SetLookAtParam", [&] { return QK_SetLookAtParam(nullptr, 1, param); }, -1},
        {"SetDecodeCallBack", [] { return QK_SetDecodeCallBack(nullptr, nullptr, nullptr); }, -1},
        {"SetDrawCallBack", [] { return QK_SetDrawCallBack(nullptr, nullptr, nullptr); }, -1},
        {"SetMSGCallBack", [] { return QK_SetMSGCallBack(nullptr, nullptr, nullptr); }, -1},
        {"SetAVDataCallBack", [] { return QK_SetAVDataCallBack(nullptr, nullptr, nullptr); }, -1},
    };
    // Inside the loop, c is the table row and hides the int of the same name; the checks after the
    // loop read the int again.
    for (const Case &c : cases)
        EXPECT_EQ(c.call(), c.expected) << "QK_" << c.name;
    // Nothing was written through the outputs.
    EXPECT_EQ(a, kUntouched);
    EXPECT_EQ(b, kUntouched);
    EXPECT_EQ(c, kUntouched);
}

TEST(PlayerInterface, OpensRefuseAMissingOutputOrInput) {
    const StreamFrameInfo info = StreamInfo(STREAM_VIDEO_H264, STREAM_AUDIO_NONE);
    // A made-up value that is only compared. Being non-null, it shows whether a failed open clears
    // the output or leaves it alone.
    QK_HANDLE out = reinterpret_cast<QK_HANDLE>(uintptr_t(0x1234));
    EXPECT_EQ(QK_OpenStream(&info, nullptr), -1);
    EXPECT_EQ(QK_OpenRecFile(playertest::Fixture("camera.avi").c_str(), nullptr), -1);
    // The two opens differ on a missing input: this one leaves the output as it was, while
    // QK_OpenRecFile sets it to NULL.
    EXPECT_EQ(QK_OpenStream(nullptr, &out), -1);
    EXPECT_EQ(out, reinterpret_cast<QK_HANDLE>(uintptr_t(0x1234)));  // left as it was
    EXPECT_EQ(QK_OpenRecFile(nullptr, &out), -1);
    EXPECT_EQ(out, nullptr);
    // Set again because the call before cleared it; otherwise the last check would pass even if
    // nothing were written.
    out = reinterpret_cast<QK_HANDLE>(uintptr_t(0x1234));
    EXPECT_EQ(QK_OpenRecFile("/nonexistent/file.avi", &out), -1);
    EXPECT_EQ(out, nullptr);
}

// A path of 512 characters whose first 511 name a file that opens: refused, never cut.
TEST(PlayerInterface, APathLongerThan511CharactersIsRefusedNotCut) {
    // The process id keeps two runs at the same time out of each other's folders.
    std::string path = testing::TempDir() + "qkplayer-long-path-" + std::to_string(getpid());
    const std::string root = path;
    // Adds folders of at most 100 characters until the path is exactly 499 long. From 40
    // characters it grows to 141, 242, 343 and 444, then takes a slash and 54 letters to reach
    // 499. Inside the loop the size is at most 498, so the unsigned subtraction cannot wrap. The
    // starting path has to be shorter than 499 for this to work.
    while (path.size() < 511 - 12)
        path += "/" + std::string(std::min<size_t>(100, 511 - 13 - path.size()), 'd');
    std::filesystem::create_directories(path);
    // The slash and 11 letters bring 499 to 511.
    path += "/" + std::string(511 - path.size() - 1, 'f');
    ASSERT_EQ(path.size(), 511u);
    std::filesystem::copy_file(playertest::Fixture("camera.avi"), path,
                               std::filesystem::copy_options::overwrite_existing);

    QK_HANDLE handle = nullptr;
    ASSERT_EQ(QK_OpenRecFile(path.c_str(), &handle), 0);
    EXPECT_EQ(QK_CloseRecFile(handle), 0);
    // Cut to 511 characters, this path would name the file that has just opened, so only a real
    // refusal gives -1. The handle still holds the closed player's value, which the next check
    // expects to be cleared.
    EXPECT_EQ(QK_OpenRecFile((path + "x").c_str(), &handle), -1);
    EXPECT_EQ(handle, nullptr);
    // Removes the top folder, and with it the nested ones and the copied file.
    std::filesystem::remove_all(root);
}

TEST(PlayerInterface, HostPointersThatMustBeGivenAreChecked) {
    auto player = playertest::OpenStream(StreamInfo(STREAM_VIDEO_H264, STREAM_AUDIO_G711A));
    ASSERT_TRUE(player);
    QK_HANDLE h = player.get();
    const uint8_t bytes[4] = {0, 0, 0, 1};
    StreamFrameInfo info = StreamInfo(STREAM_VIDEO_H264, STREAM_AUDIO_G711A);
    // From here each call spoils one argument and keeps the others usable, so a -1 points to that
    // argument.
    EXPECT_EQ(QK_InputData(h, bytes, 4, nullptr), -1);
    EXPECT_EQ(QK_InputData(h, nullptr, 4, &info), -1);
    EXPECT_EQ(QK_InputData(h, bytes, 0, &info), -1);
    EXPECT_EQ(QK_InputData(h, bytes, -1, &info), -1);
    info.mediaKind = 2;
    EXPECT_EQ(QK_InputData(h, bytes, 4, &info), -1);
    EXPECT_EQ(QK_GetSpeed(h, nullptr), -1);
    EXPECT_EQ(QK_GetPlayTime(h, nullptr), -1);
    EXPECT_EQ(QK_GetFileTotalTime(h, nullptr), -1);
    EXPECT_EQ(QK_SetLookAtParam(h, 1, nullptr), -1);
    int queued = kUntouched, fps = 0;
    // A failed call can still have written part of its outputs: the frame rate is set before the
    // missing limit pointer is noticed, the queue length is not.
    EXPECT_EQ(QK_GetVideoBufferInfo(h, nullptr, &queued, &fps), -1);
    EXPECT_EQ(fps, 25);  // written before the check
    EXPECT_EQ(queued, kUntouched);
    // Either size pointer may be missing.
    int width = kUntouched;
    EXPECT_EQ(QK_GetPictureSize(h, &width, nullptr), 0);
    // No picture has been fed, so the size is written as 0.
    EXPECT_EQ(width, 0);
    EXPECT_EQ(QK_GetPictureSize(h, nullptr, nullptr), 0);
    // No display yet.
    const int param[5] = {1, 2, 3, 4, 5};
    // The array is given this time, so this -1 does not come from the NULL check tested above.
    EXPECT_EQ(QK_SetLookAtParam(h, 1, param), -1);
    EXPECT_EQ(QK_ShowRect(h, nullptr), -1);
    EXPECT_EQ(QK_SetWindowMode(h, 1), -1);
    // A NULL info changes nothing.
    EXPECT_EQ(QK_SetStreamInfo(h, nullptr), 0);
}

TEST(PlayerInterface, SpeedCodesAndTheirResults) {
    auto player = playertest::OpenStream(StreamInfo(STREAM_VIDEO_H264, STREAM_AUDIO_NONE));
    ASSERT_TRUE(player);
    QK_HANDLE h = player.get();
    struct Case {
        int code, result, reported;
    };
    // Refused codes leave the speed set before them.
    const Case cases[] = {{0, 0, 0},   {-2, 0, -2}, {4, -1, -2}, {-4, -1, -2},
                          {9, -1, -2}, {3, 0, 3},   {-3, 0, -3}, {1, 0, 1},
                          {2, 0, 2},   {-1, 0, -1}, {-1, 0, -1}, {0, 0, 0}};
    for (const Case &c : cases) {
        EXPECT_EQ(QK_SetSpeed(h, c.code), c.result) << "code " << c.code;
        // Reset for each row, so a value left from the last one cannot pass.
        int reported = kUntouched;
        EXPECT_EQ(QK_GetSpeed(h, &reported), 0);
        EXPECT_EQ(reported, c.reported) << "after code " << c.code;
    }
    // A frame rate set by the host is the rate at normal speed.
    EXPECT_EQ(QK_SetSpeed(h, 2), 0);
    StreamFrameInfo info = StreamInfo(STREAM_VIDEO_H264, STREAM_AUDIO_NONE, 320, 240, 30);
    EXPECT_EQ(QK_SetStreamInfo(h, &info), 0);
    int code = kUntouched, limit = 0, queued = 0, fps = 0;
    EXPECT_EQ(QK_GetSpeed(h, &code), 0);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(QK_GetVideoBufferInfo(h, &limit, &queued, &fps), 0);
    EXPECT_EQ(fps, 30);
    // Both rates are accepted with 0 but not used. The rate stays at the 30 set above and does not
    // fall back to the 25 that a new stream reports.
    for (int ignored : {0, 200}) {
        info.frameRate = uint16_t(ignored);
        EXPECT_EQ(QK_SetStreamInfo(h, &info), 0);
        EXPECT_EQ(QK_GetVideoBufferInfo(h, &limit, &queued, &fps), 0);
        EXPECT_EQ(fps, 30) << "frame rate " << ignored;
    }
}

// Which pairs of codes open a live stream: a decoder exists for the type they make.
TEST(PlayerInterface, OpenMatrixOfVideoAndSoundCodes) {
    const int videoCodes[] = {
        0, 7, STREAM_VIDEO_MJPEG, STREAM_VIDEO_H264, STREAM_VIDEO_AVI, STREAM_VIDEO_H265};
    const int audioCodes[] = {0, 1, 2, 4, 5, 6, 7, 19, 20, 32};
    // The expected answer for a pair. Sound code 1 opens with every video code here except AVI,
    // code 5 only with H264 and H265, and code 0 with the four named video codes but not with 0 or
    // 7.
    auto opens = [](int video, int audio) {
        const bool speech = audio == 1 || audio == 2 || audio == 19 || audio == 20;
        const bool g726 = audio >= 4 && audio <= 7;
        switch (video) {
        case STREAM_VIDEO_H264:
        case STREAM_VIDEO_H265: return true;
        case STREAM_VIDEO_MJPEG: return !g726;
        case STREAM_VIDEO_AVI: return !speech && !g726;
        default: return speech;
        }
    };
    for (int video : videoCodes)
        for (int audio : audioCodes) {
            const StreamFrameInfo info = StreamInfo(video, audio);
            QK_HANDLE handle = nullptr;
            const int result = QK_OpenStream(&info, &handle);
            EXPECT_EQ(result, opens(video, audio) ? 0 : -1)
                << "video " << video << " audio " << audio;
            EXPECT_EQ(handle != nullptr, result == 0);
            // Also runs after a refused open, where the handle is NULL and closing still gives 0.
            EXPECT_EQ(QK_CloseStream(handle), 0);
        }
}

// A paused player stops taking pictures; its decoding waits for room, the queue of fed frames
// fills, and the host is told (-8) instead of being made to wait. Playing on drains it.
TEST(PlayerInterface, InputDataGivesMinus8OnceAPausedPlayersQueueIsFull) {
    const auto units = fed_stream_test::ReadUnits(playertest::Fixture("camera.h264"), "h264");
    ASSERT_FALSE(units.empty());
    auto player = playertest::OpenStream(StreamInfo(STREAM_VIDEO_H264, STREAM_AUDIO_NONE));
    ASSERT_TRUE(player);
    QK_HANDLE h = player.get();
    ASSERT_EQ(QK_Play(h, 0), 0);
    ASSERT_EQ(QK_Pause(h, 1), 0);
    int fed = 0, result = 1;
    // The count also includes the refused frame, because fed goes up before the condition is
    // tested again. The limit of 500 ends the loop if the queue never fills; result is then still
    // 1 and the check below fails.
    for (; fed < 500 && result == 1; ++fed) {
        result = playertest::Feed(h, units[size_t(fed) % units.size()], STREAM_VIDEO_H264, 0, fed);
        // Without these pauses the queue could fill just because feeding is faster than decoding,
        // and -8 would say nothing about the paused player.
        if (result == 1 && fed % 8 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));  // let decoding catch up
    }
    EXPECT_EQ(result, -8) << "after " << fed << " frames";
    int limit = 0, queued = 0;
    EXPECT_EQ(QK_GetVideoBufferInfo(h, &limit, &queued, nullptr), 0);
    EXPECT_EQ(limit, 50);
    // The queue holds one more than the reported limit when a frame is refused: 51 for a limit of
    // 50.
    EXPECT_EQ(queued, limit + 1);
    ASSERT_EQ(QK_Pause(h, 0), 0);
    // Draining happens on the player's side after the call returns, so the test waits for room
    // before it feeds again.
    EXPECT_TRUE(playertest::WaitFor(
        [&] { return QK_GetVideoBufferInfo(h, &limit, &queued, nullptr) == 0 && queued < limit; }));
    EXPECT_EQ(playertest::Feed(h, units[0], STREAM_VIDEO_H264, 0, 0), 1);
}

}  // namespace
