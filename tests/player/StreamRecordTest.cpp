// The stream record through its exports: fed frames become AVI files that libavformat reads back
// and the ffmpeg tool decodes without an error; sound is stored as 16-bit PCM, checked against
// FFmpeg's own G.711 decoders.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "codecs/speech/G711.h"
#include "codecs/speech/ImaAdpcm.h"
#include "qk_player.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string Fixture(const char *name) {
    return std::string(STREAM_RECORD_FIXTURE_DIR) + "/" + name;
}

// The key flag is used twice: it sets the frame type when the unit is fed, and it is what the file
// must give back for that unit.
struct Packet {
    Bytes data;
    bool key;
};

// The access units of a raw video fixture, as FFmpeg's demuxer cuts them.
std::vector<Packet> ReadVideoUnits(const std::string &path) {
    std::vector<Packet> units;
    AVFormatContext *context = nullptr;
    // EXPECT and not ASSERT, because a function that returns a value cannot use ASSERT. On failure
    // the context stays null and the caller gets no units.
    EXPECT_EQ(avformat_open_input(&context, path.c_str(), nullptr, nullptr), 0) << path;
    if (!context)
        return units;
    AVPacket *packet = av_packet_alloc();
    while (av_read_frame(context, packet) >= 0) {
        // The bytes are copied out, since the unref below releases the packet's buffer before the
        // next read.
        units.push_back({Bytes(packet->data, packet->data + packet->size),
                         (packet->flags & AV_PKT_FLAG_KEY) != 0});
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
    return units;
}

// 16-bit mono test sound without silence.
Bytes Sound(size_t samples, uint32_t seed) {
    Bytes pcm(samples * 2);
    // A fixed generator: the same seed gives the same sound in each run, so a failure can be
    // repeated.
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < samples; ++i) {
        x = x * 1103515245u + 12345u;
        // Setting the lowest bit makes each sample odd and so not zero. The bytes go in low first:
        // 0x1234 becomes 0x1235 and is stored as 35 12.
        const auto s = static_cast<int16_t>((x >> 16) | 1);
        pcm[2 * i] = static_cast<uint8_t>(s & 0xFF);
        pcm[2 * i + 1] = static_cast<uint8_t>((s >> 8) & 0xFF);
    }
    return pcm;
}

// Codes one sound in a single call. G.711 gives a byte for each sample, so 640 bytes of PCM become
// 320. Codes without a case here return the PCM unchanged, which serves both for PCM16 and as
// plausible data for the codes a record must refuse.
Bytes Encode(int audioCode, const Bytes &pcm) {
    const auto *samples = reinterpret_cast<const int16_t *>(pcm.data());
    const size_t n = pcm.size() / 2;
    Bytes coded;
    switch (audioCode) {
    case STREAM_AUDIO_G711A:
        for (size_t i = 0; i < n; ++i)
            coded.push_back(G711EncodeALawSample(samples[i]));
        break;
    case STREAM_AUDIO_G711U:
        for (size_t i = 0; i < n; ++i)
            coded.push_back(G711EncodeULawSample(samples[i]));
        break;
    case STREAM_AUDIO_IMA_ADPCM: {
        ImaAdpcmState state{};
        // Two samples share a byte and an odd last one takes a byte of its own: 320 samples give
        // 160 bytes, 321 give 161.
        coded.resize((n + 1) / 2);
        ImaAdpcmEncode(samples, coded.data(), static_cast<int>(n), &state);
        break;
    }
    default: coded = pcm;
    }
    return coded;
}

// What the PCM track must hold for the coded frames: FFmpeg's G.711 decoders; IMA ADPCM by the
// speech codec's tested decoder, its state running across the frames.
Bytes ExpectedPcm(int audioCode, const std::vector<Bytes> &frames) {
    Bytes pcm;
    if (audioCode == STREAM_AUDIO_IMA_ADPCM) {
        // Declared outside the loop because the predictor carries on from frame to frame; a fresh
        // state for each frame would give other samples from the second frame on.
        ImaAdpcmState state{};
        for (const Bytes &frame : frames) {
            // Each coded byte holds two samples, so a frame of 160 bytes becomes 320 samples, or
            // 640 bytes of PCM.
            std::vector<int16_t> samples(frame.size() * 2);
            ImaAdpcmDecode(samples.data(), frame.data(), static_cast<int>(frame.size()), &state);
            const auto *bytes = reinterpret_cast<const uint8_t *>(samples.data());
            pcm.insert(pcm.end(), bytes, bytes + samples.size() * 2);
        }
        return pcm;
    }
    // Any code that is neither IMA ADPCM nor G.711 is taken as PCM already, and its frames are
    // simply joined.
    if (audioCode != STREAM_AUDIO_G711A && audioCode != STREAM_AUDIO_G711U) {
        for (const Bytes &frame : frames)
            pcm.insert(pcm.end(), frame.begin(), frame.end());
        return pcm;
    }
    const AVCodec *codec = avcodec_find_decoder(
        audioCode == STREAM_AUDIO_G711A ? AV_CODEC_ID_PCM_ALAW : AV_CODEC_ID_PCM_MULAW);
    AVCodecContext *context = avcodec_alloc_context3(codec);
    // Raw G.711 bytes carry neither rate nor channel count, so both are set before the decoder is
    // opened.
    context->sample_rate = 8000;
    av_channel_layout_default(&context->ch_layout, 1);
    EXPECT_EQ(avcodec_open2(context, codec, nullptr), 0);
    AVPacket *packet = av_packet_alloc();
    AVFrame *decoded = av_frame_alloc();
    for (const Bytes &frame : frames) {
        // av_new_packet allocates the padding that FFmpeg's decoders may read past the data, which
        // the frame's own vector does not have.
        av_new_packet(packet, static_cast<int>(frame.size()));
        std::copy(frame.begin(), frame.end(), packet->data);
        EXPECT_EQ(avcodec_send_packet(context, packet), 0);
        av_packet_unref(packet);
        // Takes out everything the packet gave before the next one is sent. These decoders put out
        // interleaved 16-bit samples, so for mono the whole sound is in data[0], two bytes a
        // sample.
        while (avcodec_receive_frame(context, decoded) == 0) {
            pcm.insert(pcm.end(), decoded->data[0], decoded->data[0] + decoded->nb_samples * 2);
            av_frame_unref(decoded);
        }
    }
    av_frame_free(&decoded);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return pcm;
}

// What libavformat reads back from a file.
struct ReadBack {
    // True only if the file was opened and its stream information was found; tests check it before
    // they trust the other fields.
    bool opened = false;
    AVCodecID videoCodec = AV_CODEC_ID_NONE;
    int width = 0, height = 0;
    AVRational frameRate{0, 1};
    std::vector<Bytes> video;
    // Runs parallel to video: entry i is the key flag of packet i.
    std::vector<bool> videoKeys;
    AVCodecID audioCodec = AV_CODEC_ID_NONE;
    int sampleRate = 0, channels = 0;
    // Kept apart because audio joins all packets and so loses where one ended and the next began.
    std::vector<int> audioPacketSizes;
    Bytes audio;
};

ReadBack Read(const std::string &path) {
    ReadBack back;
    AVFormatContext *context = nullptr;
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) != 0)
        return back;
    // Reads ahead into the file to complete what the headers leave open, so it has to come before
    // the stream parameters are copied.
    back.opened = avformat_find_stream_info(context, nullptr) >= 0;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream *stream = context->streams[i];
        const AVCodecParameters *par = stream->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
            back.videoCodec = par->codec_id;
            back.width = par->width;
            back.height = par->height;
            back.frameRate = stream->avg_frame_rate;
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
            back.audioCodec = par->codec_id;
            back.sampleRate = par->sample_rate;
            back.channels = par->ch_layout.nb_channels;
        }
    }
    AVPacket *packet = av_packet_alloc();
    while (av_read_frame(context, packet) >= 0) {
        const Bytes data(packet->data, packet->data + packet->size);
        // Whatever is not video is counted as sound, so packets of an unexpected further stream
        // would show up as wrong audio.
        if (context->streams[packet->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            back.video.push_back(data);
            back.videoKeys.push_back((packet->flags & AV_PKT_FLAG_KEY) != 0);
        } else {
            back.audioPacketSizes.push_back(packet->size);
            back.audio.insert(back.audio.end(), data.begin(), data.end());
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
    return back;
}

// The ffmpeg tool decodes every stream of the file and reports no error.
void ExpectFfmpegDecodesCleanly(const std::string &path) {
    const std::string errors = path + ".errors";
    // The null output decodes everything and writes no file, and -nostdin keeps the tool away from
    // the test's own input. The tool can report a decoding error and still exit with 0, so the
    // error text must be empty as well.
    const std::string command = std::string(FFMPEG_TOOL) + " -nostdin -v error -threads 1 -i '" +
                                path + "' -f null - 2>'" + errors + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(errors);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "") << path;
}

// Looks for the tag of the AVI index among the file's bytes. Reading back does not prove that
// there is one, because libavformat also reads an AVI without an index.
bool HasIndex(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return file.find("idx1") != std::string::npos;
}

// Describes the record to open. Fields not set here stay zero, among them the sample rate, which
// the record takes as 8000.
StreamFrameInfo Info(int videoCode, int audioCode, int frameRate = 25, int width = 320,
                     int height = 240) {
    StreamFrameInfo info{};
    info.videoCode = static_cast<uint16_t>(videoCode);
    info.audioCode = static_cast<uint16_t>(audioCode);
    info.frameRate = static_cast<uint16_t>(frameRate);
    info.width = static_cast<uint16_t>(width);
    info.height = static_cast<uint16_t>(height);
    return info;
}

StreamFrameInfo AudioFrame(int audioCode) {
    StreamFrameInfo info{};
    info.mediaKind = STREAM_MEDIA_AUDIO;
    info.audioCode = static_cast<uint16_t>(audioCode);
    return info;
}

// The frame type carries the key flag into the record: 1 for a key frame, 0 for any other.
StreamFrameInfo VideoFrame(int videoCode, bool key) {
    StreamFrameInfo info{};
    info.mediaKind = STREAM_MEDIA_VIDEO;
    info.videoCode = static_cast<uint16_t>(videoCode);
    info.frameType = key ? 1 : 0;
    return info;
}

// Holds the one record a test has open. A test opens into handle, feeds frames, and calls Close
// before it reads the file, because the file is finished by the close. Tests that loop over rows
// open a new record under a new name for each.
class StreamRecordTest : public ::testing::Test {
protected:
    // The test's name keeps files of different tests apart. A file left by an earlier run is
    // removed, so it cannot be taken for this run's result.
    std::string Path(const std::string &name) {
        const auto *test = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string path =
            std::string(STREAM_RECORD_OUTPUT_DIR) + "/" + test->name() + "_" + name;
        std::remove(path.c_str());
        return path;
    }
    int Feed(const Bytes &frame, const StreamFrameInfo &info) {
        return QK_InputRecordData(handle, frame.data(), static_cast<int>(frame.size()), &info);
    }
    void Close() {
        ASSERT_EQ(QK_CloseStreamRecord(handle), 0);
        // Cleared so that TearDown does not close the same record again.
        handle = nullptr;
    }
    void TearDown() override {
        // Reached with a handle still set when an ASSERT ended the test before its Close.
        if (handle)
            QK_CloseStreamRecord(handle);
    }

    QK_HANDLE handle = nullptr;
};

// A camera's streams: video units with their key flags, 40 ms sound frames between them.
TEST_F(StreamRecordTest, CameraStreamsAreReadBackAndDecodeCleanly) {
    struct Row {
        const char *fixture;
        int videoCode;
        AVCodecID codec;
        int audioCode;
        size_t frameBytes;  // one 40 ms sound frame in its coding
    };
    // At 8000 samples a second 40 ms are 320 samples: 320 bytes in G.711, 160 in IMA ADPCM and 640
    // in 16-bit PCM.
    const Row rows[] = {
        {"camera.h264", STREAM_VIDEO_H264, AV_CODEC_ID_H264, STREAM_AUDIO_G711A, 320},
        {"camera.hevc", STREAM_VIDEO_H265, AV_CODEC_ID_HEVC, STREAM_AUDIO_G711U, 320},
        {"camera.mjpeg", STREAM_VIDEO_MJPEG, AV_CODEC_ID_MJPEG, STREAM_AUDIO_IMA_ADPCM, 160},
        {"camera.h264", STREAM_VIDEO_H264, AV_CODEC_ID_H264, STREAM_AUDIO_PCM16, 640},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.fixture) + " " + std::to_string(row.audioCode));
        const auto units = ReadVideoUnits(Fixture(row.fixture));
        // Without units the comparisons below would pass with nothing compared.
        ASSERT_GT(units.size(), 10u);
        // The audio code is in the name because camera.h264 is used by two rows.
        const std::string path = Path(std::to_string(row.audioCode) + ".avi");
        StreamFrameInfo open = Info(row.videoCode, row.audioCode);
        open.sampleRate = 0;  // 8000
        ASSERT_EQ(QK_OpenStreamRecord(path.c_str(), &open, &handle), 0);
        // One unbroken sound, 320 samples for each video unit, is coded in one go and cut into
        // frames afterwards. The IMA ADPCM state therefore runs on across the cuts, as it does in
        // ExpectedPcm.
        const Bytes pcm = Sound(320 * units.size(), 3);
        const Bytes coded = Encode(row.audioCode, pcm);
        std::vector<Bytes> soundFrames;
        for (size_t i = 0; i < units.size(); ++i) {
            EXPECT_EQ(Feed(units[i].data, VideoFrame(row.videoCode, units[i].key)), 0);
            // Frame i is the i-th slice of the coded sound: for IMA ADPCM, frame 2 is bytes 320 to
            // 479.
            soundFrames.emplace_back(coded.begin() + i * row.frameBytes,
                                     coded.begin() + (i + 1) * row.frameBytes);
            EXPECT_EQ(Feed(soundFrames.back(), AudioFrame(row.audioCode)), 0);
        }
        Close();

        const ReadBack back = Read(path);
        ASSERT_TRUE(back.opened);
        EXPECT_EQ(back.videoCodec, row.codec);
        EXPECT_EQ(back.width, 320);
        EXPECT_EQ(back.height, 240);
        EXPECT_EQ(av_q2d(back.frameRate), 25.0);
        ASSERT_EQ(back.video.size(), units.size());
        for (size_t i = 0; i < units.size(); ++i) {
            EXPECT_EQ(back.video[i], units[i].data) << i;
            EXPECT_EQ(back.videoKeys[i], units[i].key) << i;
        }
        EXPECT_EQ(back.audioCodec, AV_CODEC_ID_PCM_S16LE);
        EXPECT_EQ(back.sampleRate, 8000);
        EXPECT_EQ(back.channels, 1);
        // One packet of 320 samples for each frame fed, whatever its coding: the record neither
        // joins sound frames nor splits these.
        EXPECT_EQ(back.audioPacketSizes, std::vector<int>(units.size(), 640));
        EXPECT_EQ(back.audio, ExpectedPcm(row.audioCode, soundFrames));
        EXPECT_TRUE(HasIndex(path));
        ExpectFfmpegDecodesCleanly(path);
    }
}

// Each sound frame is stored by its own code: coded frames are decoded, PCM is copied, other
// codes are refused, whatever the code the record was opened with.
TEST_F(StreamRecordTest, SoundFramesByTheCodeAtTheOpenAndTheirOwnCode) {
    // Decoded means the file holds the PCM that ExpectedPcm works out, Copied the fed bytes
    // themselves, Refused that the feed gives -1 and no sound is stored.
    enum Outcome { Decoded, Copied, Refused };
    struct Row {
        int openCode, frameCode;
        Outcome outcome;
    };
    const Row rows[] = {
        {STREAM_AUDIO_G711A, STREAM_AUDIO_G711A, Decoded},
        {STREAM_AUDIO_G711A, STREAM_AUDIO_PCM16, Copied},
        {STREAM_AUDIO_G711A, STREAM_AUDIO_G711U, Decoded},
        {STREAM_AUDIO_PCM16, STREAM_AUDIO_PCM16, Copied},
        // Opened without a decoder: the coded frame still becomes PCM, never noise.
        {STREAM_AUDIO_PCM16, STREAM_AUDIO_G711A, Decoded},
        {STREAM_AUDIO_PCM16, STREAM_AUDIO_IMA_ADPCM, Decoded},
        {STREAM_AUDIO_G726_32K, STREAM_AUDIO_G711U, Decoded},
        {STREAM_AUDIO_AAC, STREAM_AUDIO_PCM16, Copied},
        {STREAM_AUDIO_G711A, STREAM_AUDIO_G726_16K, Refused},
        {STREAM_AUDIO_G711A, STREAM_AUDIO_G726_40K, Refused},
        {STREAM_AUDIO_PCM16, STREAM_AUDIO_AAC, Refused},
        {STREAM_AUDIO_G711A, 77, Refused},
        {STREAM_AUDIO_NONE, STREAM_AUDIO_PCM16, Refused},  // the file has no sound stream
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.openCode) + " " + std::to_string(row.frameCode));
        const std::string path =
            Path(std::to_string(row.openCode) + "_" + std::to_string(row.frameCode) + ".avi");
        const StreamFrameInfo open = Info(STREAM_VIDEO_H264, row.openCode);
        ASSERT_EQ(QK_OpenStreamRecord(path.c_str(), &open, &handle), 0);
        // For codes Encode does not know this is 640 bytes of PCM, so a refused frame is turned
        // down for its code and not for being empty.
        const Bytes frame = Encode(row.frameCode, Sound(320, 9));
        EXPECT_EQ(Feed(frame, AudioFrame(row.frameCode)), row.outcome == Refused ? -1 : 0);
        Close();
        // Read after a refusal too: a refused frame must still leave a file that opens, here
        // without a single video frame.
        const ReadBack back = Read(path);
        ASSERT_TRUE(back.opened);
        switch (row.outcome) {
        case Decoded: EXPECT_EQ(back.audio, ExpectedPcm(row.frameCode, {frame})); break;
        case Copied: EXPECT_EQ(back.audio, frame); break;
        case Refused: EXPECT_TRUE(back.audio.empty()); break;
        }
    }
}

// Frames longer than the decoder's sample buffer are decoded whole, in pieces that fit.
TEST_F(StreamRecordTest, LongSoundFramesAreDecodedWhole) {
    // The two codings differ in what cutting a frame asks for: G.711 samples stand alone, while
    // IMA ADPCM needs its state carried from piece to piece. At 81920 bytes a piece, 200000 bytes
    // take at least three.
    for (const int code : {STREAM_AUDIO_G711A, STREAM_AUDIO_IMA_ADPCM}) {
        SCOPED_TRACE(code);
        const std::string path = Path(std::to_string(code) + ".avi");
        // No video code, so this also covers a record with sound alone.
        const StreamFrameInfo open = Info(STREAM_VIDEO_NONE, code);
        ASSERT_EQ(QK_OpenStreamRecord(path.c_str(), &open, &handle), 0);
        // 100000 samples: 200000 bytes of PCM, over twice the decoder's 81920.
        const std::vector<Bytes> frames = {Encode(code, Sound(100000, 4)),
                                           Encode(code, Sound(320, 5))};
        // The short frame after the long one shows that decoding goes on correctly once a frame
        // has been cut into pieces.
        for (const Bytes &frame : frames)
            EXPECT_EQ(Feed(frame, AudioFrame(code)), 0);
        Close();
        const ReadBack back = Read(path);
        ASSERT_TRUE(back.opened);
        // The measure is what the decoder makes of the coded frames, not the sound before coding,
        // since both codings lose detail.
        EXPECT_EQ(back.audio, ExpectedPcm(code, frames));
        EXPECT_TRUE(HasIndex(path));
    }
}

TEST_F(StreamRecordTest, FrameRateZeroIsTwentyFive) {
    const auto units = ReadVideoUnits(Fixture("camera.h264"));
    const std::string path = Path("fps0.avi");
    // The last argument is the frame rate of 0 under test; with no audio code the file holds video
    // alone.
    const StreamFrameInfo open = Info(STREAM_VIDEO_H264, STREAM_AUDIO_NONE, 0);
    ASSERT_EQ(QK_OpenStreamRecord(path.c_str(), &open, &handle), 0);
    for (const Packet &unit : units)
        EXPECT_EQ(Feed(unit.data, VideoFrame(STREAM_VIDEO_H264, unit.key)), 0);
    Close();
    const ReadBack back = Read(path);
    ASSERT_TRUE(back.opened);
    EXPECT_EQ(av_q2d(back.frameRate), 25.0);
    EXPECT_EQ(back.video.size(), units.size());
    ExpectFfmpegDecodesCleanly(path);
}

TEST_F(StreamRecordTest, RefusedOpensAndFrames) {
    const StreamFrameInfo open = Info(STREAM_VIDEO_H264, STREAM_AUDIO_G711A);
    // Preset to a value that is not null, so the checks show that a refused open writes null into
    // it.
    QK_HANDLE out = reinterpret_cast<QK_HANDLE>(1);
    EXPECT_EQ(QK_OpenStreamRecord(Path("x.txt").c_str(), &open, &out), -1);
    EXPECT_EQ(out, nullptr);
    out = reinterpret_cast<QK_HANDLE>(1);
    EXPECT_EQ(QK_OpenStreamRecord(nullptr, &open, &out), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(QK_OpenStreamRecord(Path("x.avi").c_str(), nullptr, &out), -1);
    // With no place to put the handle the open is refused as well.
    EXPECT_EQ(QK_OpenStreamRecord(Path("x.avi").c_str(), &open, nullptr), -1);
    EXPECT_EQ(QK_CloseStreamRecord(nullptr), -1);

    const Bytes frame(320, 0xD5);
    const StreamFrameInfo sound = AudioFrame(STREAM_AUDIO_G711A);
    EXPECT_EQ(QK_InputRecordData(nullptr, frame.data(), 320, &sound), -1);

    const std::string path = Path("frames.avi");
    // A valid record from here on, so each -1 below comes from the frame or its description and
    // not from the handle.
    ASSERT_EQ(QK_OpenStreamRecord(path.c_str(), &open, &handle), 0);
    EXPECT_EQ(QK_InputRecordData(handle, nullptr, 320, &sound), -1);
    EXPECT_EQ(QK_InputRecordData(handle, frame.data(), 320, nullptr), -1);
    EXPECT_EQ(QK_InputRecordData(handle, frame.data(), 0, &sound), -1);
    // The record was opened for H.264; a frame's own video code is checked too, and these two are
    // refused even when marked as key frames.
    EXPECT_EQ(Feed(frame, VideoFrame(STREAM_VIDEO_AVI, true)), -1);
    EXPECT_EQ(Feed(frame, VideoFrame(STREAM_VIDEO_NONE, true)), -1);
    StreamFrameInfo otherKind = sound;
    // The sound code stays valid, so the media kind alone causes the refusal.
    otherKind.mediaKind = 2;
    EXPECT_EQ(Feed(frame, otherKind), -1);
    // The refusals must not harm the record: it still closes with 0, and the file opens with no
    // packets in it.
    Close();
    const ReadBack back = Read(path);
    ASSERT_TRUE(back.opened);
    EXPECT_TRUE(back.video.empty());
    EXPECT_TRUE(back.audio.empty());
}

}  // namespace
