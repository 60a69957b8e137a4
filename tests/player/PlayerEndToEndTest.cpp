// A host's whole job against a real X server (Xvfb in CI): a player on a recorded file and a
// player fed frame by frame as a camera would, each played into a window made here. The oracles:
// FFmpeg's framemd5 of the file for every picture handed to the decode callback, FFmpeg's own
// decoding of the file's sound for the PCM, and the last picture scaled by libswscale against
// the window's pixels read back from the server.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cmath>
#include <cstring>

extern "C" {
#include <libswscale/swscale.h>
}

#include "../codecs/jpeg/JpegOracle.h"
#include "PlayerTestSupport.h"
#include "platform/testing/FakeSound.h"
#include "player/AVPlayer.h"
#include "sound/SoundPlayer.h"
#include "tests/codec/Picture420Oracle.h"
#include "tests/codec/RecordingTestUtil.h"
#include "tests/support/X11TestServer.h"

namespace {

using playertest::CallbackLog;
using playertest::Fixture;
using playertest::WaitFor;

constexpr int kWindowWidth = 400, kWindowHeight = 300;

std::vector<int16_t> ReadPcm(const std::string &path) {
    const auto bytes = fed_stream_test::ReadFile(path);
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// Everything the device played, silence aside, is the stream's PCM in the stream's order (a
// block may be missing: a push that finds the queue busy is dropped), and it covers at least
// `fraction` of the stream.
void ExpectPlayedIsStreamPcm(const std::vector<int16_t> &played, const std::vector<int16_t> &pcm,
                             double fraction) {
    constexpr size_t kWindow = 64;
    auto hasSilence = [&](size_t at) {
        for (size_t k = at, zeros = 0; k < at + kWindow; ++k)
            if ((zeros = played[k] == 0 ? zeros + 1 : 0) >= 4)
                return true;
        return false;
    };
    size_t i = 0, from = 0, matched = 0;
    while (i + kWindow <= played.size()) {
        if (played[i] == 0) {
            ++i;
            continue;
        }
        const auto found =
            std::search(pcm.begin() + long(from), pcm.end(), played.begin() + long(i),
                        played.begin() + long(i + kWindow));
        if (found == pcm.end()) {
            ASSERT_TRUE(hasSilence(i))
                << "played samples from " << i << " are not the stream's sound";
            ++i;
            continue;
        }
        size_t at = size_t(found - pcm.begin()), n = 0;
        while (i + n < played.size() && at + n < pcm.size() && played[i + n] == pcm[at + n])
            ++n;
        matched += n;
        i += n;
        from = at + n;
    }
    EXPECT_GE(double(matched), fraction * double(pcm.size()))
        << matched << " of " << pcm.size() << " samples played";
}

class PlayerEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        // Not skipped: scripts/test.sh always provides an X server.
        const std::string absent = x11_.Connect();
        ASSERT_TRUE(absent.empty()) << absent;
        ASSERT_TRUE(x11_.LockServer());
        window_ = x11_.MakeWindow(20, 20, kWindowWidth, kWindowHeight);

        qk::SetSoundBackend(&sound_);
        mixing_ = true;
        // The fake device plays in real time, 10 ms a step.
        mixer_ = std::thread([this] {
            while (mixing_) {
                sound_.Advance(80);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    void TearDown() override {
        mixing_ = false;
        if (mixer_.joinable())
            mixer_.join();
        CSoundPlayer::ReleaseSharedDevice();
        qk::SetSoundBackend(nullptr);
    }

    // PSNR of the window's pixels against the picture (Y, U, V without gaps) stretched to the
    // window by libswscale: straight to RGB, or to 4:2:0 of the window's size and converted
    // from there.
    double WindowPsnr(const std::vector<uint8_t> &picture, int width, int height,
                      int windowWidth = kWindowWidth, int windowHeight = kWindowHeight,
                      bool through420 = false) {
        const std::vector<uint8_t> shown = x11_.ReadPixels(window_, windowWidth, windowHeight);
        std::vector<uint8_t> expected(size_t(windowWidth) * windowHeight * 4);
        if (shown.size() != expected.size())
            return 0;
        auto stretch = [](const uint8_t *const from[3], const int fromStrides[3], int fromWidth,
                          int fromHeight, AVPixelFormat format, uint8_t *const to[3],
                          const int toStrides[3], int toWidth, int toHeight) {
            SwsContext *scale =
                sws_getContext(fromWidth, fromHeight, AV_PIX_FMT_YUV420P, toWidth, toHeight, format,
                               SWS_BILINEAR, nullptr, nullptr, nullptr);
            sws_scale(scale, from, fromStrides, 0, fromHeight, to, toStrides);
            sws_freeContext(scale);
        };
        const uint8_t *planes[3] = {picture.data(), picture.data() + width * height,
                                    picture.data() + width * height * 5 / 4};
        const int strides[3] = {width, width / 2, width / 2};
        uint8_t *out[3] = {expected.data()};
        const int outStride[3] = {windowWidth * 4};
        if (through420) {
            std::vector<uint8_t> small(size_t(windowWidth) * windowHeight * 3 / 2);
            uint8_t *to[3] = {small.data(), small.data() + windowWidth * windowHeight,
                              small.data() + windowWidth * windowHeight * 5 / 4};
            const int toStrides[3] = {windowWidth, windowWidth / 2, windowWidth / 2};
            stretch(planes, strides, width, height, AV_PIX_FMT_YUV420P, to, toStrides, windowWidth,
                    windowHeight);
            const uint8_t *from[3] = {to[0], to[1], to[2]};
            stretch(from, toStrides, windowWidth, windowHeight, AV_PIX_FMT_BGR0, out, outStride,
                    windowWidth, windowHeight);
        } else {
            stretch(planes, strides, width, height, AV_PIX_FMT_BGR0, out, outStride, windowWidth,
                    windowHeight);
        }
        double squares = 0;
        for (size_t p = 0; p < expected.size(); p += 4)
            for (size_t c = 0; c < 3; ++c) {
                const double d = double(shown[p + c]) - double(expected[p + c]);
                squares += d * d;
            }
        const double mse = squares / (double(windowWidth) * windowHeight * 3);
        return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
    }

    void Resize(int width, int height) {
        const uint32_t size[] = {uint32_t(width), uint32_t(height)};
        xcb_configure_window(x11_.Connection(), window_,
                             XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
        x11_.Sync();
    }

    // A player on the fed camera stream (H.264 and G.711, 320x240 at 25 fps), its callbacks
    // going to `log`.
    static playertest::Player OpenCamera(CallbackLog &log) {
        auto player = playertest::OpenStream(
            playertest::StreamInfo(STREAM_VIDEO_H264, STREAM_AUDIO_G711A, 320, 240, 25));
        if (player)
            log.Attach(player.get());
        return player;
    }

    // Feeds the units as a camera sends them: a picture every 40 ms, with its sound beside it
    // or without. The time stamp after the last picture.
    static uint32_t FeedAsACamera(QK_HANDLE h, const std::vector<fed_stream_test::Unit> &units,
                                  bool withSound) {
        uint32_t timestamp = 0;
        for (const auto &unit : units) {
            if (unit.stream != 0 && !withSound)
                continue;
            EXPECT_EQ(playertest::Feed(h, unit, STREAM_VIDEO_H264, STREAM_AUDIO_G711A, timestamp),
                      1);
            if (unit.stream == 0) {
                timestamp += 40;
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
            }
        }
        return timestamp;
    }

    // The display thread has taken every picture there was: no draw for 12 frame intervals.
    static void WaitUntilDrawingStops(const CallbackLog &log) {
        int before = -1;
        for (int i = 0; i < 20 && log.draws.load() != before; ++i) {
            before = log.draws.load();
            std::this_thread::sleep_for(std::chrono::milliseconds(480));
        }
    }

    x11_test::X11TestServer x11_;
    xcb_window_t window_ = 0;
    qk::FakeSoundBackend sound_;
    std::atomic<bool> mixing_{false};
    std::thread mixer_;
};

TEST_F(PlayerEndToEnd, FileWithBFramesPlaysEveryPictureAndItsSoundAndEndsOnce) {
    const auto expectedMd5s = fed_stream_test::ReadFrameMd5(Fixture("bframes.avi.framemd5"));
    const auto expectedPcm = ReadPcm(Fixture("bframes.avi.s16"));
    ASSERT_FALSE(expectedMd5s.empty());
    CallbackLog log;
    {
        auto player = playertest::OpenFile(Fixture("bframes.avi"));
        ASSERT_TRUE(player);
        QK_HANDLE h = player.get();
        log.Attach(h);
        ASSERT_EQ(QK_OpenSound(h), 0);
        ASSERT_EQ(QK_Play(h, window_), 0);
        ASSERT_TRUE(WaitFor([&] { return log.endOfFile.load() > 0; }, 20000));
        WaitUntilDrawingStops(log);
        int width = 0, height = 0, total = 0;
        EXPECT_EQ(QK_GetPictureSize(h, &width, &height), 0);
        EXPECT_EQ(width, 320);
        EXPECT_EQ(height, 240);
        EXPECT_EQ(QK_GetFileTotalTime(h, &total), 0);
        EXPECT_EQ(total, 2);
        std::lock_guard<std::mutex> lock(log.mutex);
        // Every picture of the file, in order, the ones the decoder still held at its end too.
        EXPECT_EQ(log.pictureMd5s, expectedMd5s);
        EXPECT_EQ(log.pcm.size(), expectedPcm.size());
        EXPECT_EQ(log.pcm, expectedPcm);
        EXPECT_GT(WindowPsnr(log.lastPicture, log.lastWidth, log.lastHeight), 30.0);
    }
    EXPECT_EQ(log.endOfFile.load(), 1);
    EXPECT_EQ(log.otherMessages.load(), 0);
    EXPECT_GT(log.draws.load(), int(expectedMd5s.size()) / 2);
    ExpectPlayedIsStreamPcm(sound_.Played(), expectedPcm, 0.5);
}

TEST_F(PlayerEndToEnd, FedCameraStreamShowsEveryPictureAndPlaysItsSound) {
    const auto units = fed_stream_test::ReadUnits(Fixture("camera.avi"));
    const auto expectedMd5s = fed_stream_test::ReadFrameMd5(Fixture("camera.avi.framemd5"));
    const auto expectedPcm = ReadPcm(Fixture("camera.avi.s16"));
    ASSERT_FALSE(units.empty());
    CallbackLog log;
    {
        auto player = OpenCamera(log);
        ASSERT_TRUE(player);
        QK_HANDLE h = player.get();
        ASSERT_EQ(QK_OpenSound(h), 0);
        ASSERT_EQ(QK_Play(h, window_), 0);
        const uint32_t timestamp = FeedAsACamera(h, units, true);
        const int pictures = int(expectedMd5s.size());
        ASSERT_TRUE(WaitFor(
            [&] { return log.pictures.load() == pictures && log.draws.load() == pictures; }));
        WaitUntilDrawingStops(log);
        int seconds = 0;
        EXPECT_EQ(QK_GetPlayTime(h, &seconds), 0);
        EXPECT_EQ(seconds, int(timestamp) - 40);  // the time stamp of the last picture
        std::lock_guard<std::mutex> lock(log.mutex);
        EXPECT_EQ(log.pictureMd5s, expectedMd5s);
        EXPECT_EQ(log.pcm, expectedPcm);
        EXPECT_GT(WindowPsnr(log.lastPicture, log.lastWidth, log.lastHeight), 30.0);
    }
    EXPECT_EQ(log.draws.load(), int(expectedMd5s.size()));
    EXPECT_EQ(log.endOfFile.load(), 0);
    ExpectPlayedIsStreamPcm(sound_.Played(), expectedPcm, 0.6);
}

// A camera in a window of a quarter of its area or less: the decode thread stretches each
// picture for the window while it is fresh from the decoder, and the window shows every
// picture as libswscale stretches it.
TEST_F(PlayerEndToEnd, AFedCameraInASmallWindowIsStretchedWhereItIsDecoded) {
    constexpr int kSmallWidth = 160, kSmallHeight = 112;
    Resize(kSmallWidth, kSmallHeight);
    const auto units = fed_stream_test::ReadUnits(Fixture("camera.avi"));
    const int pictures = int(fed_stream_test::ReadFrameMd5(Fixture("camera.avi.framemd5")).size());
    CallbackLog log;
    auto player = OpenCamera(log);
    ASSERT_TRUE(player);
    QK_HANDLE h = player.get();
    ASSERT_EQ(QK_Play(h, window_), 0);
    FeedAsACamera(h, units, false);
    ASSERT_TRUE(WaitFor([&] { return log.draws.load() == pictures; }));
    WaitUntilDrawingStops(log);
    EXPECT_EQ(log.draws.load(), pictures);
    int read = 0, write = 0;
    const RingPicture *shown = nullptr;
    static_cast<CAVPlayer *>(static_cast<CAVBase *>(h))->RingState(&read, &write, &shown);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->stretched.sizes, (StretchSizes{320, 240, kSmallWidth, kSmallHeight}));
    std::lock_guard<std::mutex> lock(log.mutex);
    EXPECT_GT(
        WindowPsnr(log.lastPicture, log.lastWidth, log.lastHeight, kSmallWidth, kSmallHeight, true),
        40.0);
}

// The window made as large as X allows (32767 x 32767) while a file plays: pictures are still
// drawn (scaled into the largest back buffer the display makes), and made small again the
// window shows the file played on to its end. A refresh that reaches the window gives 0; one
// into an id that was never a window, or into a destroyed window, gives -1.
TEST_F(PlayerEndToEnd, AHugeWindowKeepsPlayingAndARefreshSaysWhetherItReachedTheWindow) {
    CallbackLog log;
    auto player = playertest::OpenFile(Fixture("camera.avi"));
    ASSERT_TRUE(player);
    QK_HANDLE h = player.get();
    log.Attach(h);
    ASSERT_EQ(QK_Play(h, window_), 0);
    ASSERT_TRUE(WaitFor([&] { return log.draws.load() >= 3; }));
    // Each picture there moves 2 GiB (onto the back buffer, into the window): slow under the
    // sanitizers, hence the longer limits.
    Resize(32767, 32767);
    const int beforeHuge = log.draws.load();
    ASSERT_TRUE(WaitFor([&] { return log.draws.load() >= beforeHuge + 2; }, 60000));
    ASSERT_EQ(QK_Pause(h, 1), 0);
    // -1 while the display thread still draws; then 0: the picture is in the huge window again.
    EXPECT_TRUE(WaitFor([&] { return QK_Refresh(h) == 0; }, 60000));

    Resize(kWindowWidth, kWindowHeight);
    ASSERT_EQ(QK_Pause(h, 0), 0);
    ASSERT_TRUE(WaitFor([&] { return log.endOfFile.load() > 0; }, 20000));
    WaitUntilDrawingStops(log);
    {
        std::lock_guard<std::mutex> lock(log.mutex);
        EXPECT_GT(WindowPsnr(log.lastPicture, log.lastWidth, log.lastHeight), 30.0);
    }

    // Paused, so that the display thread does not hold the display while a refresh tries it.
    ASSERT_EQ(QK_Pause(h, 1), 0);
    EXPECT_TRUE(WaitFor([&] { return QK_Refresh(h) == 0; }));
    const xcb_window_t neverAWindow = xcb_generate_id(x11_.Connection());
    ASSERT_EQ(QK_Play(h, neverAWindow), 0);
    EXPECT_EQ(QK_Refresh(h), -1);
    ASSERT_EQ(QK_Play(h, window_), 0);
    EXPECT_TRUE(WaitFor([&] { return QK_Refresh(h) == 0; }));
    x11_.DestroyWindow(window_);
    EXPECT_EQ(QK_Refresh(h), -1);
}

// Files whose pictures FFmpeg decodes in other layouts than 4:2:0: every picture reaches the
// decode callback as FFmpeg's decoding made 4:2:0 (Picture420Oracle.h) and the window; a
// recording started with the play holds the file's pictures from its start on; the snapshot of
// the last picture decodes back close to it.
TEST_F(PlayerEndToEnd, FilesOfOtherLayoutsPlayRecordAndSnapshot) {
    for (const char *name : {"mjpeg_422.avi", "h264_444.mp4", "mjpeg_grey.avi"}) {
        SCOPED_TRACE(name);
        const std::vector<std::string> expected =
            picture420_oracle::Expected420(Fixture(name)).md5s;
        ASSERT_FALSE(expected.empty());
        qktest::ScratchDir dir;
        CallbackLog log;
        {
            auto player = playertest::OpenFile(Fixture(name));
            ASSERT_TRUE(player);
            QK_HANDLE h = player.get();
            log.Attach(h);
            ASSERT_EQ(QK_Play(h, window_), 0);
            ASSERT_EQ(QK_StartRecord(h, dir.File("copy.avi").c_str(), 0), 0);
            ASSERT_TRUE(WaitFor([&] { return log.endOfFile.load() > 0; }, 20000));
            WaitUntilDrawingStops(log);
            EXPECT_EQ(QK_StopRecord(h), 0);
            ASSERT_EQ(QK_Snapshot(h, dir.File("shot.jpg").c_str(), 0), 0);
            std::lock_guard<std::mutex> lock(log.mutex);
            EXPECT_EQ(log.pictureMd5s, expected);
            EXPECT_GT(WindowPsnr(log.lastPicture, log.lastWidth, log.lastHeight), 30.0);

            const DecodedJpeg jpeg =
                DecodeWithLibjpeg(fed_stream_test::ReadFile(dir.File("shot.jpg")));
            ASSERT_TRUE(jpeg.ok) << jpeg.message;
            ASSERT_EQ(jpeg.width * jpeg.height, log.lastWidth * log.lastHeight);
            const std::vector<uint8_t> luma(log.lastPicture.begin(),
                                            log.lastPicture.begin() + jpeg.width * jpeg.height);
            EXPECT_GT(Psnr(jpeg.planes[0], luma), 35.0);
        }
        const std::vector<std::string> recorded =
            picture420_oracle::Expected420(dir.File("copy.avi")).md5s;
        ASSERT_FALSE(recorded.empty());
        ASSERT_LE(recorded.size(), expected.size());
        EXPECT_EQ(recorded,
                  std::vector<std::string>(expected.end() - long(recorded.size()), expected.end()));
    }
}

TEST_F(PlayerEndToEnd, FedMotionJpeg422StreamShowsEveryPicture) {
    const auto units = fed_stream_test::ReadUnits(Fixture("mjpeg_422.avi"));
    const auto expected = picture420_oracle::Expected420(Fixture("mjpeg_422.avi")).md5s;
    ASSERT_EQ(units.size(), expected.size());
    CallbackLog log;
    {
        auto player =
            playertest::OpenStream(playertest::StreamInfo(STREAM_VIDEO_MJPEG, STREAM_AUDIO_NONE));
        ASSERT_TRUE(player);
        QK_HANDLE h = player.get();
        log.Attach(h);
        ASSERT_EQ(QK_Play(h, window_), 0);
        uint32_t timestamp = 0;
        for (const auto &unit : units) {
            ASSERT_EQ(playertest::Feed(h, unit, STREAM_VIDEO_MJPEG, STREAM_AUDIO_NONE, timestamp),
                      1);
            timestamp += 40;
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
        const int pictures = int(expected.size());
        ASSERT_TRUE(WaitFor(
            [&] { return log.pictures.load() == pictures && log.draws.load() == pictures; }));
        std::lock_guard<std::mutex> lock(log.mutex);
        EXPECT_EQ(log.pictureMd5s, expected);
        EXPECT_GT(WindowPsnr(log.lastPicture, log.lastWidth, log.lastHeight), 30.0);
    }
}

}  // namespace
