// Recordings of a decoder, through the decoder interface: a fed H.264 stream with G.711 sound,
// read back with libavformat.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "tests/codec/FedStreamSupport.h"
#include "tests/codec/RecordingTestUtil.h"

namespace {

using fed_stream_test::Feed;
using fed_stream_test::Fixture;
using fed_stream_test::Handle;
using fed_stream_test::OpenFed;
using fed_stream_test::ReadFile;
using fed_stream_test::ReadUnits;
using fed_stream_test::Unit;
using qktest::MediaFile;
using qktest::MediaPacket;
using qktest::ReadMediaFile;
using qktest::ScratchDir;

constexpr size_t kSoundBlock = 160;

std::vector<Unit> Video() { return ReadUnits(QK_FIXTURE_DIR "/recorder_h264.h264", "h264"); }

std::vector<std::vector<uint8_t>> Sound() {
    const std::vector<uint8_t> tone = ReadFile(Fixture("tone.alaw"));
    std::vector<std::vector<uint8_t>> blocks;
    for (size_t at = 0; at + kSoundBlock <= tone.size(); at += kSoundBlock)
        blocks.emplace_back(tone.begin() + ptrdiff_t(at),
                            tone.begin() + ptrdiff_t(at + kSoundBlock));
    return blocks;
}

// FFmpeg's own A-law decoder: what the recorded PCM must hold.
std::vector<uint8_t> FfmpegALaw(const std::vector<std::vector<uint8_t>> &blocks) {
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_PCM_ALAW);
    AVCodecContext *context = avcodec_alloc_context3(codec);
    context->sample_rate = 8000;
    av_channel_layout_default(&context->ch_layout, 1);
    std::vector<uint8_t> pcm;
    if (avcodec_open2(context, codec, nullptr) == 0) {
        AVPacket *packet = av_packet_alloc();
        AVFrame *frame = av_frame_alloc();
        for (const auto &block : blocks) {
            av_new_packet(packet, int(block.size()));
            std::copy(block.begin(), block.end(), packet->data);
            if (avcodec_send_packet(context, packet) == 0)
                while (avcodec_receive_frame(context, frame) == 0)
                    pcm.insert(pcm.end(), frame->data[0], frame->data[0] + frame->nb_samples * 2);
            av_packet_unref(packet);
        }
        av_frame_free(&frame);
        av_packet_free(&packet);
    }
    avcodec_free_context(&context);
    return pcm;
}

struct ReadResult {
    int pictures = 0;
    std::vector<uint8_t> pcm;
    std::vector<uint32_t> status;  // the recordStatus of every frame

    int Count(uint32_t bit) const {
        return int(std::count_if(status.begin(), status.end(),
                                 [bit](uint32_t s) { return (s & bit) != 0; }));
    }
};

// Feeds one picture's packet and one sound block (either may be left out) and reads until the
// queue is empty.
void FeedAndRead(CodecHandle *handle, const Unit *video, const std::vector<uint8_t> *sound,
                 ReadResult &out) {
    if (video) {
        ASSERT_EQ(
            Feed(handle, PACKET_TYPE_H264, video->key ? PACKET_SUBTYPE_KEY_FRAME : 0, video->bytes),
            1);
    }
    if (sound) {
        ASSERT_EQ(Feed(handle, PACKET_TYPE_G711A, PACKET_SUBTYPE_G711A, *sound), 1);
    }
    while (CodecFrame *frame = QkReadFrame(handle, READ_MODE_PACKETS)) {
        out.status.push_back(frame->recordStatus);
        if (frame->kind == FRAME_KIND_PICTURE)
            ++out.pictures;
        else if (frame->kind == FRAME_KIND_PCM)
            out.pcm.insert(out.pcm.end(), frame->planes[0], frame->planes[0] + frame->strides[0]);
    }
}

// The first key picture at or after index from: where a recording started before it begins.
size_t FirstKey(const std::vector<Unit> &video, size_t from) {
    while (from < video.size() && !video[from].key)
        ++from;
    return from;
}

std::vector<std::vector<uint8_t>> Blocks(const std::vector<std::vector<uint8_t>> &sound,
                                         size_t from, size_t to) {
    return std::vector<std::vector<uint8_t>>(sound.begin() + ptrdiff_t(from),
                                             sound.begin() + ptrdiff_t(to));
}

void ExpectVideo(const MediaFile &file, const std::vector<Unit> &fed, size_t from) {
    std::vector<MediaPacket> video = file.Of(0);
    ASSERT_EQ(video.size(), fed.size() - from);
    std::vector<bool> keys;
    for (size_t i = 0; i < video.size(); ++i) {
        EXPECT_EQ(video[i].data, fed[from + i].bytes) << "packet " << i;
        keys.push_back(fed[from + i].key);
    }
    // The index and trailer that the stop writes, with each packet's key flag.
    EXPECT_EQ(file.streams[0].indexKeys, keys);
}

TEST(DecoderRecording, FedH264AndG711RecordedToTwoFilesAtOnce) {
    const std::vector<Unit> video = Video();
    const std::vector<std::vector<uint8_t>> sound = Sound();
    ASSERT_GE(sound.size(), video.size());
    ASSERT_GT(video.size(), 30u);
    ScratchDir dir;
    Handle handle = OpenFed(DECODER_TYPE_H264_G711);
    ASSERT_EQ(QkOpenDecoder(handle.get()), 2);

    ReadResult before;
    FeedAndRead(handle.get(), &video[0], &sound[0], before);
    ASSERT_EQ(before.pictures, 1);
    // Recordings start once the picture size is known.
    ASSERT_EQ(BC_QkStartRecord(handle.get(), dir.File("one.avi").c_str(), 0), 0);
    ASSERT_EQ(QkStartRecordAnother(handle.get(), dir.File("two.avi").c_str(), 25), 0);
    const size_t restart = video.size() / 2;
    ReadResult during;
    for (size_t i = 1; i < video.size(); ++i) {
        if (i == restart) {
            ASSERT_EQ(QkStopRecordAnother(handle.get()), 0);
            ASSERT_EQ(QkStartRecordAnother(handle.get(), dir.File("three.avi").c_str(), 25), 0);
        }
        FeedAndRead(handle.get(), &video[i], &sound[i], during);
    }
    EXPECT_EQ(BC_QkStopRecord(handle.get()), 0);
    EXPECT_EQ(QkStopRecordAnother(handle.get()), 0);
    EXPECT_EQ(BC_QkStopRecord(handle.get()), -1);
    EXPECT_EQ(QkStopRecordAnother(handle.get()), -1);

    EXPECT_EQ(during.pictures, int(video.size()) - 1);
    EXPECT_EQ(during.Count(RECORD_STATUS_FIRST_WRITE_1), 1);  // once per start
    EXPECT_EQ(during.Count(RECORD_STATUS_FIRST_WRITE_2), 2);
    EXPECT_EQ(during.Count(RECORD_STATUS_DISK_FULL_1 | RECORD_STATUS_DISK_FULL_2), 0);

    EXPECT_EQ(during.pcm, FfmpegALaw(Blocks(sound, 1, video.size())));
    // The recordings started with the first picture begin with the stream's first key picture,
    // which was read before them, and its sound; the one started in the middle begins at the
    // first key picture after its start.
    const size_t firstKey = FirstKey(video, 0), keyAfterRestart = FirstKey(video, restart);
    ASSERT_EQ(firstKey, 0u);
    ASSERT_GT(keyAfterRestart, restart);
    for (const char *name : {"one.avi", "two.avi", "three.avi"}) {
        SCOPED_TRACE(name);
        const bool third = std::string(name) == "three.avi";
        MediaFile file = ReadMediaFile(dir.File(name));
        ASSERT_TRUE(file.opened);
        ASSERT_EQ(file.streams.size(), 2u);
        EXPECT_EQ(file.streams[0].codec, AV_CODEC_ID_H264);
        EXPECT_EQ(file.streams[0].width, 160);  // the decoded size
        EXPECT_EQ(file.streams[0].height, 120);
        EXPECT_EQ(av_cmp_q(file.streams[0].timeBase, AVRational{1, 25}), 0);
        EXPECT_EQ(file.streams[1].codec, AV_CODEC_ID_PCM_S16LE);
        EXPECT_EQ(file.streams[1].sampleRate, 8000);
        EXPECT_EQ(file.streams[1].channels, 1);
        if (std::string(name) == "two.avi") {
            ExpectVideo(file, std::vector<Unit>(video.begin(), video.begin() + ptrdiff_t(restart)),
                        firstKey);
            EXPECT_EQ(file.BytesOf(1), FfmpegALaw(Blocks(sound, firstKey, restart)));
            continue;
        }
        const size_t from = third ? keyAfterRestart : firstKey;
        ExpectVideo(file, video, from);
        EXPECT_EQ(file.BytesOf(1), FfmpegALaw(Blocks(sound, from, video.size())));
    }
}

// The real clock, telling when a thread sleeps: a read that waits for fed data sleeps while it
// holds the decoder's read lock.
class SleepWatchClock : public qk::Clock {
public:
    SleepWatchClock() : real_(qk::CurrentClock()) { qk::SetClock(this); }
    ~SleepWatchClock() override { qk::SetClock(&real_); }
    uint64_t NowMs() override { return real_.NowMs(); }
    void SleepMs(uint32_t ms) override {
        sleeps_ += 1;
        real_.SleepMs(ms);
    }
    int Sleeps() const { return sleeps_.load(); }

private:
    qk::Clock &real_;
    std::atomic<int> sleeps_{0};
};

// A start on a control thread takes what the reading thread published and never waits for a
// read that blocks on an empty queue.
TEST(DecoderRecording, StartDoesNotWaitForABlockedRead) {
    const std::vector<Unit> video = Video();
    ScratchDir dir;
    Handle handle = OpenFed(DECODER_TYPE_H264);
    ASSERT_EQ(QkOpenDecoder(handle.get()), 1);
    for (size_t i = 0; i < 3; ++i)
        ASSERT_EQ(Feed(handle.get(), PACKET_TYPE_H264, video[i].key ? PACKET_SUBTYPE_KEY_FRAME : 0,
                       video[i].bytes),
                  1);
    ASSERT_NE(QkReadFrame(handle.get(), READ_MODE_PACKETS), nullptr);  // the picture size is known

    SleepWatchClock clock;
    std::atomic<bool> readReturned{false};
    std::thread reader([&] {
        while (QkReadFrame(handle.get(), READ_MODE_PACKETS)) {
        }
        QkReadFrame(handle.get(), READ_MODE_DEMUXER);  // waits for data until closed
        readReturned = true;
    });
    while (clock.Sleeps() == 0)
        std::this_thread::yield();
    EXPECT_EQ(BC_QkStartRecord(handle.get(), dir.File("during.avi").c_str(), 25), 0);
    EXPECT_FALSE(readReturned.load());
    QkCloseDecoder(handle.get());
    reader.join();
    EXPECT_EQ(BC_QkStopRecord(handle.get()), 0);
    MediaFile file = ReadMediaFile(dir.File("during.avi"));
    ASSERT_TRUE(file.opened);
    ASSERT_EQ(file.streams.size(), 1u);
    EXPECT_EQ(file.streams[0].width, 160);
    EXPECT_EQ(file.streams[0].height, 120);
}

// A file source, opened by path.
Handle OpenFile(const std::string &path) {
    CodecOpenParam param{};
    param.decoderType = DECODER_TYPE_FILE;
    param.sourceKind = 2;
    std::strncpy(param.path, path.c_str(), sizeof param.path - 1);
    Handle handle(QkInitCodec(&param));
    EXPECT_GT(QkOpenDecoder(handle.get()), 0) << path;
    return handle;
}

// Reads a file source to its end.
void ReadToEnd(CodecHandle *handle, ReadResult &out) {
    for (int reads = 0; reads < 100000; ++reads) {
        CodecFrame *frame = QkReadFrame(handle, READ_MODE_PACKETS);
        if (frame && frame->kind == FRAME_KIND_END_OF_FILE)
            return;
        if (frame)
            out.status.push_back(frame->recordStatus);
    }
    ADD_FAILURE() << "no end of file";
}

TEST(DecoderRecording, FullDiskRaisesTheBitOfItsRecordingInTheFramesOfEverySource) {
    struct Case {
        const char *name;
        const char *file;  // null: a fed H.264 stream
        bool second;
    };
    // Each writes far less than FFmpeg's 256 KB output buffer: a fed clip once, a small AVI with
    // PCM sound, an MP4 whose length-prefixed video goes through the start-code filter.
    const Case cases[] = {
        {"fed, recording 1", nullptr, false},
        {"fed, recording 2", nullptr, true},
        {"AVI file, recording 1", CORE_FIXTURE_DIR "/h264_pcm.avi", false},
        {"MP4 file, recording 2", FILE_FIXTURE_DIR "/bframes.mp4", true},
    };
    const std::vector<Unit> video = Video();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        std::filesystem::create_symlink("/dev/full", dir.path() / "full.avi");
        const std::string full = dir.File("full.avi");
        ReadResult read;
        Handle handle = c.file ? OpenFile(c.file) : OpenFed(DECODER_TYPE_H264);
        if (!c.file) {
            ASSERT_EQ(QkOpenDecoder(handle.get()), 1);
            FeedAndRead(handle.get(), &video[0], nullptr, read);
            read.status.clear();
        }
        ASSERT_EQ(c.second ? QkStartRecordAnother(handle.get(), full.c_str(), 25)
                           : BC_QkStartRecord(handle.get(), full.c_str(), 25),
                  0);
        if (c.file) {
            ReadToEnd(handle.get(), read);
        } else {
            for (size_t i = 1; i < video.size(); ++i)
                FeedAndRead(handle.get(), &video[i], nullptr, read);
        }
        const uint32_t fullBit = c.second ? RECORD_STATUS_DISK_FULL_2 : RECORD_STATUS_DISK_FULL_1;
        // Every write failed: one run, told once, with the first frame (the fed recording begins
        // with the first picture, read before the start).
        EXPECT_EQ(read.Count(fullBit), 1);
        ASSERT_FALSE(read.status.empty());
        EXPECT_NE(read.status[0] & fullBit, 0u);
        EXPECT_EQ(read.Count(c.second ? RECORD_STATUS_DISK_FULL_1 : RECORD_STATUS_DISK_FULL_2), 0);
        // Nothing was ever written, so the recording never announces a first write.
        EXPECT_EQ(read.Count(RECORD_STATUS_FIRST_WRITE_1 | RECORD_STATUS_FIRST_WRITE_2), 0);
        // The stop ends the recording and tells that its file is incomplete.
        EXPECT_EQ(c.second ? QkStopRecordAnother(handle.get()) : BC_QkStopRecord(handle.get()),
                  AVERROR(ENOSPC));
        EXPECT_EQ(c.second ? QkStopRecordAnother(handle.get()) : BC_QkStopRecord(handle.get()), -1);
    }
}

TEST(DecoderRecording, H265PacketIsRecordedAsTheLibraryDecoderLeftIt) {
    const std::vector<Unit> units = ReadUnits(Fixture("h265_idr_w_radl.hevc"), "hevc");
    ScratchDir dir;
    Handle handle = OpenFed(DECODER_TYPE_H265);
    ASSERT_EQ(QkSetFrameCache(handle.get(), -1), 0);
    ASSERT_EQ(QkOpenDecoder(handle.get()), 1);
    // The first picture hands the stream over to the library decoder.
    size_t next = 0;
    int pictures = 0;
    while (pictures == 0 && next < units.size()) {
        ASSERT_EQ(Feed(handle.get(), PACKET_TYPE_H265, units[next].key, units[next].bytes), 1);
        ++next;
        while (CodecFrame *frame = QkReadFrame(handle.get(), READ_MODE_PACKETS))
            pictures += frame->kind == FRAME_KIND_PICTURE;
    }
    ASSERT_EQ(BC_QkStartRecord(handle.get(), dir.File("hevc.avi").c_str(), 25), 0);
    // Started with the first picture, the recording begins with the stream's first key unit,
    // and goes on with every unit after it.
    ASSERT_TRUE(units[0].key);
    std::vector<std::vector<uint8_t>> expected;
    for (size_t i = 0; i < next; ++i)
        expected.push_back(units[i].bytes);
    bool changed = false;
    ASSERT_FALSE(units[next].key);
    for (; next < units.size(); ++next) {
        std::vector<uint8_t> bytes = units[next].bytes;
        const std::vector<uint8_t> vps = {0, 0, 1, 0x40, 0x01};
        if (!changed && units[next].key && std::equal(vps.begin(), vps.end(), bytes.begin())) {
            // An empty VPS in front of the key unit's own: the library decoder drops it in the
            // packet, and the recording holds the unit behind a four-byte start code.
            const std::vector<uint8_t> emptyVps = {0, 0, 0, 1, 0x40, 0x01};
            bytes.insert(bytes.begin(), emptyVps.begin(), emptyVps.end());
            std::vector<uint8_t> kept = units[next].bytes;
            kept.insert(kept.begin(), 0);
            expected.push_back(kept);
            changed = true;
        } else {
            expected.push_back(bytes);
        }
        ASSERT_EQ(Feed(handle.get(), PACKET_TYPE_H265, units[next].key, bytes), 1);
        while (QkReadFrame(handle.get(), READ_MODE_PACKETS)) {
        }
    }
    ASSERT_TRUE(changed);
    EXPECT_EQ(BC_QkStopRecord(handle.get()), 0);
    const MediaFile file = ReadMediaFile(dir.File("hevc.avi"));
    ASSERT_EQ(file.streams.size(), 1u);
    EXPECT_EQ(file.streams[0].codec, AV_CODEC_ID_HEVC);
    EXPECT_EQ(file.streams[0].width, 704);
    const std::vector<MediaPacket> recorded = file.Of(0);
    ASSERT_EQ(recorded.size(), expected.size());
    for (size_t i = 0; i < recorded.size(); ++i)
        EXPECT_EQ(recorded[i].data, expected[i]) << i;
}

struct StartCase {
    const char *name;
    int decoderType;
    bool open;
    bool picture;  // a first picture decoded before the start
    const char *file;
    int fps;
    int started;
    int stopped;  // the stop after the start: 0 while a recorder is installed, also a failed one
    int rate;     // the recorded video rate; 0: no video stream
    bool audio;
};

TEST(DecoderRecording, StartRules) {
    const StartCase cases[] = {
        {"not open", DECODER_TYPE_H264_G711, false, false, "a.avi", 25, -1, -1, 0, false},
        {"no picture yet", DECODER_TYPE_H264_G711, true, false, "a.avi", 25, -1, 0, 0, false},
        {".txt", DECODER_TYPE_H264_G711, true, true, "a.txt", 25, -1, 0, 0, false},
        {".mp4", DECODER_TYPE_H264_G711, true, true, "a.mp4", 25, -1, 0, 0, false},
        {"fps 0: the stream's rate", DECODER_TYPE_H264_G711, true, true, "a.avi", 0, 0, 0, 25,
         true},
        {"fps 199", DECODER_TYPE_H264_G711, true, true, "a.avi", 199, 0, 0, 199, true},
        {"fps 200", DECODER_TYPE_H264_G711, true, true, "a.avi", 200, 0, 0, 25, true},
        {"fps 250", DECODER_TYPE_H264_G711, true, true, "a.avi", 250, 0, 0, 25, true},
        {"video-only source", DECODER_TYPE_H264, true, true, "a.avi", 30, 0, 0, 30, false},
        {"sound-only source", DECODER_TYPE_G711, true, false, "a.avi", 25, 0, 0, 0, true},
    };
    const std::vector<Unit> video = Video();
    const std::vector<std::vector<uint8_t>> sound = Sound();
    for (const StartCase &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        Handle handle = OpenFed(c.decoderType);
        if (c.open) {
            ASSERT_GT(QkOpenDecoder(handle.get()), 0);
        }
        const bool hasVideo = c.decoderType != DECODER_TYPE_G711;
        const bool hasSound = c.decoderType != DECODER_TYPE_H264;
        ReadResult read;
        if (c.picture) {
            FeedAndRead(handle.get(), &video[0], nullptr, read);
            ASSERT_EQ(read.pictures, 1);
        }
        ASSERT_EQ(BC_QkStartRecord(handle.get(), dir.File(c.file).c_str(), c.fps), c.started);
        if (c.started == 0) {
            // Already recording: a second start is refused and the first goes on.
            EXPECT_EQ(BC_QkStartRecord(handle.get(), dir.File("b.avi").c_str(), c.fps), -1);
        }
        for (size_t i = 1; i <= 24; ++i)
            FeedAndRead(handle.get(), hasVideo ? &video[i] : nullptr,
                        hasSound ? &sound[i] : nullptr, read);
        // A recording that never opened announces no first write.
        EXPECT_EQ(read.Count(RECORD_STATUS_FIRST_WRITE_1), c.started == 0 ? 1 : 0);
        EXPECT_EQ(BC_QkStopRecord(handle.get()), c.stopped);
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "b.avi"));
        if (c.started != 0)
            continue;
        MediaFile file = ReadMediaFile(dir.File(c.file));
        ASSERT_TRUE(file.opened);
        size_t stream = 0;
        if (c.rate != 0) {
            ASSERT_GT(file.streams.size(), stream);
            EXPECT_EQ(av_cmp_q(file.streams[stream].timeBase, AVRational{1, c.rate}), 0);
            // Started with the first picture: from the stream's first key picture on.
            ExpectVideo(file, std::vector<Unit>(video.begin(), video.begin() + 25), 0);
            ++stream;
        }
        if (c.audio) {
            ASSERT_GT(file.streams.size(), stream);
            EXPECT_EQ(file.streams[stream].codec, AV_CODEC_ID_PCM_S16LE);
            EXPECT_EQ(file.BytesOf(int(stream)), FfmpegALaw(Blocks(sound, 1, 25)));
            ++stream;
        }
        EXPECT_EQ(file.streams.size(), stream);
    }
}

}  // namespace
