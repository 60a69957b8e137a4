// Real recordings while a player decodes, through the exports: each AVI read back with
// libavformat and decoded by the ffmpeg tool; a full disk; fps 0 on a 30 fps file; the file
// snapshot of a recording.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "../codecs/jpeg/JpegOracle.h"
#include "PlayerTestSupport.h"
#include "platform/testing/ManualClock.h"

namespace {

using playertest::Fixture;
using playertest::WaitFor;

// What libavformat finds in a written file.
struct AviContents {
    bool opened = false;
    std::vector<AVCodecID> codecs;
    int videoPackets = 0, audioPackets = 0;
    AVRational videoRate{0, 1};
    int sampleRate = 0;
};

AviContents ReadBack(const std::string &path) {
    AviContents c;
    AVFormatContext *context = nullptr;
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0)
        return c;
    c.opened = avformat_find_stream_info(context, nullptr) >= 0;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream *st = context->streams[i];
        c.codecs.push_back(st->codecpar->codec_id);
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            c.videoRate = st->avg_frame_rate;
        else
            c.sampleRate = st->codecpar->sample_rate;
    }
    AVPacket *packet = av_packet_alloc();
    while (av_read_frame(context, packet) >= 0) {
        if (context->streams[packet->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            ++c.videoPackets;
        else
            ++c.audioPackets;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
    return c;
}

// The ffmpeg tool decodes the whole file; what it reported at error level.
std::string FfmpegDecodeErrors(const std::string &path) {
    const std::string err = path + ".err";
    const std::string command =
        "ffmpeg -nostdin -v error -threads 1 -i '" + path + "' -f null - 2>'" + err + "'";
    const int status = std::system(command.c_str());
    std::ifstream in(err);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    std::remove(err.c_str());
    return status == 0 ? text : "exit " + std::to_string(status) + ": " + text;
}

// The ffmpeg tool's framemd5 of the file's pictures: each picture's size and checksum.
std::vector<std::string> FramesMd5(const std::string &path) {
    const std::string out = path + ".framemd5";
    const std::string command = "ffmpeg -nostdin -v error -threads 1 -i '" + path +
                                "' -map 0:v -fps_mode passthrough -f framemd5 -y '" + out + "'";
    std::vector<std::string> frames;
    if (std::system(command.c_str()) != 0)
        return frames;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        // stream, dts, pts, duration, size, checksum: the time stamps differ between files.
        const size_t sizeAt = line.rfind(',', line.rfind(',') - 1);
        frames.push_back(line.substr(sizeAt + 1));
    }
    std::remove(out.c_str());
    return frames;
}

std::vector<std::string> From(const std::vector<std::string> &frames, size_t first) {
    return std::vector<std::string>(frames.begin() + ptrdiff_t(std::min(first, frames.size())),
                                    frames.end());
}

struct MessageLog {
    std::mutex mutex;
    std::vector<std::pair<int, std::string>> got;
    static void QK_CALL On(QK_HANDLE, int message, const char *path, void *user) {
        auto *self = static_cast<MessageLog *>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->got.emplace_back(message, path ? path : "");
    }
    int Count(int message) {
        std::lock_guard<std::mutex> lock(mutex);
        int n = 0;
        for (auto &m : got)
            n += m.first == message;
        return n;
    }
    // The codes received, in order, of those among `codes`.
    std::vector<int> Codes(std::initializer_list<int> codes) {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<int> result;
        for (auto &m : got)
            if (std::find(codes.begin(), codes.end(), m.first) != codes.end())
                result.push_back(m.first);
        return result;
    }
    std::string PathOf(int message) {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto &m : got)
            if (m.first == message)
                return m.second;
        return "";
    }
};

std::atomic<int> g_pictures{0};
// Recording 2 starts from the DecodeCallBack when this many pictures have come (0: never).
int g_startSecondAt = 0;
std::string g_secondPath;
void QK_CALL CountPictures(QK_HANDLE handle, uint8_t *, uint8_t *, uint8_t *, int, int,
                           const DecodeFrameInfo *info, void *) {
    if (info->kind == DECODE_FRAME_PICTURE && ++g_pictures == g_startSecondAt)
        EXPECT_EQ(QK_StartRecordAnother(handle, g_secondPath.c_str(), 0), 0);
}

class RecordingEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        g_pictures = 0;
        g_startSecondAt = 0;
        dir_ = testing::TempDir() + "qk_rec_e2e_" + std::to_string(getpid()) + "/";
    }
    void TearDown() override {
        player_.reset();  // closed before its files go, and before its clock
        qk::SetClock(nullptr);
        EXPECT_EQ(std::system(("rm -rf " + dir_).c_str()), 0);
    }

    // A player fed H.264 with G.711 A-law as a camera's host feeds it, its messages logged and
    // its pictures counted.
    void OpenFedPlayer() {
        player_ =
            playertest::OpenStream(playertest::StreamInfo(STREAM_VIDEO_H264, STREAM_AUDIO_G711A));
        ASSERT_TRUE(player_);
        QK_SetMSGCallBack(player_.get(), &MessageLog::On, &messages_);
        ASSERT_EQ(QK_SetDecodeCallBack(player_.get(), &CountPictures, nullptr), 0);
    }
    // Hands over every unit, each as soon as the player takes it; counts the pictures among them.
    void FeedAll(const std::vector<fed_stream_test::Unit> &units, int &fedPictures) {
        for (size_t i = 0; i < units.size(); ++i) {
            fedPictures += units[i].stream == 0;
            ASSERT_TRUE(WaitFor([&] {
                return playertest::Feed(player_.get(), units[i], STREAM_VIDEO_H264,
                                        STREAM_AUDIO_G711A, uint32_t(i)) == 1;
            }));
        }
    }

    std::string dir_;
    MessageLog messages_;
    qk::ManualClock clock_;
    playertest::Player player_;
};

constexpr int kFixturePictures = 50;

TEST_F(RecordingEndToEnd, BothRecordingsOfAFileDecodedWithoutPlay) {
    auto player = playertest::OpenFile(Fixture("rec_intra.avi"));
    ASSERT_TRUE(player);
    QK_HANDLE h = player.get();
    QK_SetMSGCallBack(h, &MessageLog::On, &messages_);
    const std::string one = dir_ + "a/one.avi", two = dir_ + "b/c/two.avi";
    ASSERT_EQ(QK_StartRecord(h, one.c_str(), 0), 0);
    ASSERT_EQ(QK_StartRecordAnother2(h, two.c_str(), 0, 0), 0);
    ASSERT_EQ(QK_SetDecodeCallBack(h, &CountPictures, nullptr), 0);
    ASSERT_TRUE(WaitFor([] { return g_pictures.load() == kFixturePictures; }));
    EXPECT_EQ(QK_StopRecord(h), 0);
    EXPECT_EQ(QK_StopRecordAnother(h), 0);
    EXPECT_EQ(QK_StopRecord(h), -1);
    EXPECT_EQ(messages_.PathOf(PLAYER_MSG_RECORD_FIRST_WRITE), one);
    EXPECT_EQ(messages_.PathOf(PLAYER_MSG_RECORD2_FIRST_WRITE), two);
    for (const std::string &path : {one, two}) {
        const AviContents c = ReadBack(path);
        ASSERT_TRUE(c.opened) << path;
        // The file's G.711 sound is decoded, so its recordings hold it as 16-bit PCM.
        EXPECT_EQ(c.codecs, (std::vector<AVCodecID>{AV_CODEC_ID_H264, AV_CODEC_ID_PCM_S16LE}));
        EXPECT_EQ(c.videoPackets, kFixturePictures) << path;
        EXPECT_EQ(av_q2d(c.videoRate), 25.0);
        EXPECT_EQ(FfmpegDecodeErrors(path), "") << path;
    }
}

TEST_F(RecordingEndToEnd, AFedStreamRecordsFromItsFirstPicture) {
    const auto units = fed_stream_test::ReadUnits(Fixture("rec_intra.avi"));
    ASSERT_FALSE(units.empty());
    ASSERT_NO_FATAL_FAILURE(OpenFedPlayer());
    QK_HANDLE h = player_.get();
    const std::string path = dir_ + "fed.avi";
    ASSERT_EQ(QK_StartRecord(h, path.c_str(), 0), 0);
    int fedPictures = 0;
    ASSERT_NO_FATAL_FAILURE(FeedAll(units, fedPictures));
    ASSERT_TRUE(WaitFor([&] { return g_pictures.load() == fedPictures; }));
    EXPECT_EQ(QK_StopRecord(h), 0);
    const AviContents c = ReadBack(path);
    ASSERT_TRUE(c.opened);
    EXPECT_EQ(c.codecs, (std::vector<AVCodecID>{AV_CODEC_ID_H264, AV_CODEC_ID_PCM_S16LE}));
    // Started at the second picture, with the first one's packets that were kept for it.
    EXPECT_EQ(c.videoPackets, fedPictures);
    EXPECT_GT(c.audioPackets, 0);
    EXPECT_EQ(FfmpegDecodeErrors(path), "");
    EXPECT_EQ(messages_.PathOf(PLAYER_MSG_RECORD_FIRST_WRITE), path);

    // A snapshot of the recording at second 1, where its sound interleaves the pictures.
    const std::string jpg = dir_ + "snap.jpg";
    ASSERT_EQ(QK_SnapshotFromFile(path.c_str(), jpg.c_str(), 1, 0, 90), 0);
    std::ifstream in(jpg, std::ios::binary);
    const DecodedJpeg decoded =
        DecodeWithLibjpeg(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
    ASSERT_TRUE(decoded.ok) << decoded.message;
    EXPECT_EQ(decoded.width, 320);
    EXPECT_EQ(decoded.height, 240);
    EXPECT_EQ(QK_SnapshotFromFile(nullptr, jpg.c_str(), 1, 0, 90), -1);
    EXPECT_EQ(QK_SnapshotFromFile(path.c_str(), nullptr, 1, 0, 90), -1);
    EXPECT_EQ(QK_SnapshotFromFile((dir_ + "none.avi").c_str(), jpg.c_str(), 1, 0, 90), -1);
    EXPECT_EQ(QK_SnapshotFromFile2(path.c_str(), 0, jpg.c_str(), 1, 0, 90), 0);
}

TEST_F(RecordingEndToEnd, FpsZeroRecordsAFileAtItsOwnRate) {
    auto player = playertest::OpenFile(Fixture("rec30.avi"));
    ASSERT_TRUE(player);
    QK_HANDLE h = player.get();
    const std::string path = dir_ + "thirty.avi";
    ASSERT_EQ(QK_StartRecord2(h, path.c_str(), 0, 0), 0);  // before Play and any picture
    ASSERT_EQ(QK_SetDecodeCallBack(h, &CountPictures, nullptr), 0);
    ASSERT_TRUE(WaitFor([] { return g_pictures.load() >= 20; }));
    EXPECT_EQ(QK_StopRecord(h), 0);
    const AviContents c = ReadBack(path);
    ASSERT_TRUE(c.opened);
    EXPECT_EQ(av_q2d(c.videoRate), 30.0);
}

TEST_F(RecordingEndToEnd, AFullDiskIsReportedAndNothingElseFails) {
    ASSERT_EQ(
        std::system(("mkdir -p " + dir_ + " && ln -s /dev/full " + dir_ + "full.avi").c_str()), 0);
    const std::string full = dir_ + "full.avi";
    // The clip once, fed or as a file: far less than FFmpeg's output buffer holds.
    for (const bool file : {false, true}) {
        SCOPED_TRACE(file ? "file" : "fed");
        const std::string fine = dir_ + (file ? "fine_file.avi" : "fine_fed.avi");
        g_pictures = 0;
        int recordedPictures = 0;
        if (file) {
            player_ = playertest::OpenFile(Fixture("rec_intra.avi"));
            ASSERT_TRUE(player_);
            QK_SetMSGCallBack(player_.get(), &MessageLog::On, &messages_);
        } else {
            ASSERT_NO_FATAL_FAILURE(OpenFedPlayer());
        }
        QK_HANDLE h = player_.get();
        ASSERT_EQ(QK_StartRecord(h, full.c_str(), 0), 0);
        ASSERT_EQ(QK_StartRecordAnother(h, fine.c_str(), 0), 0);
        if (file) {
            ASSERT_EQ(QK_SetDecodeCallBack(h, &CountPictures, nullptr), 0);
            ASSERT_TRUE(WaitFor([] { return g_pictures.load() == kFixturePictures; }));
            recordedPictures = kFixturePictures;
        } else {
            int fedPictures = 0;
            ASSERT_NO_FATAL_FAILURE(
                FeedAll(fed_stream_test::ReadUnits(Fixture("rec_intra.avi")), fedPictures));
            ASSERT_TRUE(WaitFor([&] { return g_pictures.load() == fedPictures; }));
            recordedPictures = fedPictures;
        }
        // The full recording ends, and its stop says that its file is incomplete.
        EXPECT_EQ(QK_StopRecord(h), -28);
        EXPECT_EQ(QK_StopRecordAnother(h), 0);
        EXPECT_EQ(QK_StopRecord(h), -1);
        player_.reset();
        // Every write failed: one run, told once.
        EXPECT_EQ(messages_.Count(PLAYER_MSG_RECORD_DISK_FULL), 1);
        EXPECT_EQ(messages_.PathOf(PLAYER_MSG_RECORD_DISK_FULL), full);
        EXPECT_EQ(messages_.Count(PLAYER_MSG_RECORD_FIRST_WRITE), 0);
        EXPECT_EQ(messages_.Count(PLAYER_MSG_RECORD2_DISK_FULL), 0);
        EXPECT_EQ(messages_.Count(PLAYER_MSG_RECORD2_FIRST_WRITE), 1);
        const AviContents c = ReadBack(fine);
        EXPECT_EQ(c.videoPackets, recordedPictures);
        EXPECT_EQ(FfmpegDecodeErrors(fine), "");
        std::lock_guard<std::mutex> lock(messages_.mutex);
        messages_.got.clear();
    }
}

struct WholeCase {
    const char *name;
    const char *fixture;
    bool fed;
    int startSecondAt;  // recording 2 starts after this many pictures (0: never)
    size_t secondFrom;  // the key picture it then begins with
};

TEST_F(RecordingEndToEnd, ARecordingAskedForBeforeTheFirstPictureHoldsEveryPicture) {
    // 125 pictures at 25 a second: a key picture each second, or only the first.
    const WholeCase cases[] = {
        {"file, a key picture each second", "rec_gop25.avi", false, 40, 50},
        {"file, one key picture", "rec_gop1000.avi", false, 0, 0},
        {"fed, a key picture each second", "rec_gop25.avi", true, 40, 50},
        {"fed, one key picture", "rec_gop1000.avi", true, 0, 0},
    };
    for (const WholeCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> source = FramesMd5(Fixture(c.fixture));
        ASSERT_EQ(source.size(), 125u);
        const std::string first = dir_ + "first.avi", second = dir_ + "second.avi";
        g_pictures = 0;
        g_startSecondAt = c.startSecondAt;
        g_secondPath = second;
        int pictures = int(source.size());
        if (c.fed) {
            ASSERT_NO_FATAL_FAILURE(OpenFedPlayer());
            ASSERT_EQ(QK_StartRecord(player_.get(), first.c_str(), 0), 0);
            pictures = 0;
            ASSERT_NO_FATAL_FAILURE(
                FeedAll(fed_stream_test::ReadUnits(Fixture(c.fixture)), pictures));
        } else {
            player_ = playertest::OpenFile(Fixture(c.fixture));
            ASSERT_TRUE(player_);
            ASSERT_EQ(QK_StartRecord(player_.get(), first.c_str(), 0), 0);
            ASSERT_EQ(QK_SetDecodeCallBack(player_.get(), &CountPictures, nullptr), 0);
        }
        ASSERT_TRUE(WaitFor([&] { return g_pictures.load() == pictures; }));
        EXPECT_EQ(QK_StopRecord(player_.get()), 0);
        EXPECT_EQ(QK_StopRecordAnother(player_.get()), c.startSecondAt ? 0 : -1);
        player_.reset();
        EXPECT_EQ(FramesMd5(first), source);
        EXPECT_EQ(FfmpegDecodeErrors(first), "");
        if (c.startSecondAt) {
            // Started in the middle: from the next key picture on, decoded without an error.
            EXPECT_EQ(FramesMd5(second), From(source, c.secondFrom));
            EXPECT_EQ(FfmpegDecodeErrors(second), "");
        }
        EXPECT_EQ(std::system(("rm -rf " + dir_).c_str()), 0);
    }
}

TEST_F(RecordingEndToEnd, ATimedRecordingHoldsItsSecondsFromItsFirstPicture) {
    // The clock moves 40 ms with each picture of the fed 25 fps stream, once it was decoded.
    qk::SetClock(&clock_);
    ASSERT_NO_FATAL_FAILURE(OpenFedPlayer());
    QK_HANDLE h = player_.get();
    ASSERT_EQ(
        std::system(("mkdir -p " + dir_ + " && ln -s /dev/full " + dir_ + "full.avi").c_str()), 0);
    const std::string timed = dir_ + "timed.avi", full = dir_ + "full.avi";
    const std::vector<fed_stream_test::Unit> units =
        fed_stream_test::ReadUnits(Fixture("rec_gop25.avi"));
    constexpr int kStartAfter = 30, kFirstKey = 50, kSeconds = 2, kRecorded = kSeconds * 25;
    int pictures = 0;
    for (size_t i = 0; i < units.size(); ++i) {
        ASSERT_EQ(playertest::Feed(h, units[i], STREAM_VIDEO_H264, STREAM_AUDIO_G711A, uint32_t(i)),
                  1);
        if (units[i].stream != 0)
            continue;
        ++pictures;
        ASSERT_TRUE(WaitFor([&] { return g_pictures.load() == pictures; }));
        if (pictures == kStartAfter) {
            // 0.8 s before the next key picture, where both recordings begin.
            ASSERT_EQ(QK_StartRecord(h, timed.c_str(), kSeconds), 0);
            ASSERT_EQ(QK_StartRecordAnother(h, full.c_str(), kSeconds), 0);
        }
        if (pictures == kFirstKey + 1)
            ASSERT_TRUE(WaitFor([&] {
                return messages_.Count(PLAYER_MSG_RECORD_FIRST_WRITE) == 1 &&
                       messages_.Count(PLAYER_MSG_RECORD2_DISK_FULL) == 1;
            }));
        clock_.Advance(40);
        if (pictures == kFirstKey + kRecorded)
            ASSERT_TRUE(WaitFor([&] {
                return messages_.Count(PLAYER_MSG_RECORD_TIME_UP) == 1 &&
                       messages_.Count(PLAYER_MSG_RECORD2_TIME_UP) == 1;
            }));
    }
    EXPECT_EQ(QK_StopRecord(h), -1);
    player_.reset();
    const std::vector<std::string> source = FramesMd5(Fixture("rec_gop25.avi"));
    ASSERT_EQ(source.size(), 125u);
    const std::vector<std::string> recorded = FramesMd5(timed);
    EXPECT_EQ(recorded, std::vector<std::string>(source.begin() + kFirstKey,
                                                 source.begin() + kFirstKey + kRecorded));
    // The full disk is told once for the run of failed writes, and once more by the timed stop
    // that left the file incomplete, before its time is up.
    EXPECT_EQ(messages_.Codes({PLAYER_MSG_RECORD2_DISK_FULL, PLAYER_MSG_RECORD2_FIRST_WRITE,
                               PLAYER_MSG_RECORD2_TIME_UP}),
              (std::vector<int>{PLAYER_MSG_RECORD2_DISK_FULL, PLAYER_MSG_RECORD2_DISK_FULL,
                                PLAYER_MSG_RECORD2_TIME_UP}));
}

}  // namespace
