// The decoders of sources opened by path: raw record files, AVI and MP4 files, and RTSP
// addresses, checked against FFmpeg's own pictures (framemd5) and packets.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include "codec/CodecHandle.h"
#include "codec/FileDecoder.h"
#include "platform/testing/Izv265dFake.h"
#include "tests/codec/FedStreamSupport.h"
#include "tests/codec/Picture420Oracle.h"
#include "tests/codec/RecordingTestUtil.h"
#include "tests/codec/RtspTestPeer.h"
#include "tests/codec/RtspTestServer.h"

namespace {

using BasicCodec::RawStreamFileHeader;
using fed_stream_test::Handle;
using fed_stream_test::PictureMd5;
using fed_stream_test::ReadFile;
using fed_stream_test::ReadFrameMd5;
using fed_stream_test::StepClock;
using qktest::ScratchDir;

std::string FileFixture(const std::string &name) {
    return std::string(FILE_FIXTURE_DIR) + "/" + name;
}

Handle OpenPath(const std::string &path, int fileVideoCodec = 0, int *opened = nullptr) {
    CodecOpenParam param{};
    param.decoderType = DECODER_TYPE_FILE;
    param.sourceKind = 2;
    param.fileVideoCodec = fileVideoCodec;
    std::strncpy(param.path, path.c_str(), sizeof param.path - 1);
    Handle handle(QkInitCodec(&param));
    const int result = QkOpenDecoder(handle.get());
    if (opened)
        *opened = result;
    return handle;
}

double PlayTime(CodecHandle *handle) { return handle->decoder->GetPlayTime(); }
double TotalTime(CodecHandle *handle) { return handle->decoder->GetTotalTime(); }

// A raw record file: the header, then the raw H.264 clip (repeated).
void WriteRecordFile(const std::string &path, const char *magic, int32_t frameRate,
                     int32_t duration, int copies = 1, const char *stream = "clip.h264") {
    std::vector<uint8_t> bytes(2 + RawStreamFileHeader::kSize, 0);
    std::memcpy(bytes.data(), magic, 2);
    std::memcpy(bytes.data() + 2 + RawStreamFileHeader::kFrameRateOffset, &frameRate, 4);
    std::memcpy(bytes.data() + 2 + RawStreamFileHeader::kDurationOffset, &duration, 4);
    const std::vector<uint8_t> elementary = ReadFile(FileFixture(stream));
    for (int i = 0; i < copies; ++i)
        bytes.insert(bytes.end(), elementary.begin(), elementary.end());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// The next picture's hash; "end" at the end of the file, "" when reads give nothing for long.
std::string NextPicture(CodecHandle *handle) {
    for (int tries = 0; tries < 1000; ++tries) {
        CodecFrame *frame = QkReadFrame(handle, 1);
        if (frame && frame->kind == FRAME_KIND_PICTURE)
            return PictureMd5(*frame, frame->width, frame->height);
        if (frame && frame->kind == FRAME_KIND_END_OF_FILE)
            return "end";
    }
    return "";
}

TEST(RawStreamFileHeader, Fields) {
    struct Row {
        const char *name;
        std::vector<uint8_t> bytes;
        int read;
        int32_t rate, duration, totalFrames;
    };
    auto header = [](const char *magic, int32_t rate, int32_t duration) {
        std::vector<uint8_t> b(70, 0);
        std::memcpy(b.data(), magic, 2);
        std::memcpy(b.data() + 18, &rate, 4);
        std::memcpy(b.data() + 34, &duration, 4);
        return b;
    };
    std::vector<uint8_t> shortFile = header("QK", 25, 3600);
    shortFile.resize(30);  // ends inside the header: the duration is missing
    const Row rows[] = {
        {"QK", header("QK", 25, 3600), 0, 25, 3600, 90000},
        {"qk", header("qk", 25, 3600), 0, 25, 3600, 90000},
        {"bad magic", header("Qk", 25, 3600), -1, 0, 0, 0},
        {"frame rate 0", header("QK", 0, 3600), 0, 0, 3600, 0},
        {"frame rate 250", header("QK", 250, 10), 0, 250, 10, 2500},
        {"shorter than the header", shortFile, 0, 25, 0, 0},
        {"product beyond 32 bits", header("QK", 200, 0x7fffffff), 0, 200, 0x7fffffff, 0x7fffffff},
        {"negative duration", header("QK", 25, -10), 0, 25, -10, 0},
    };
    ScratchDir dir;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = dir.File("h.bin");
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(row.bytes.data()),
                   std::streamsize(row.bytes.size()));
        RawStreamFileHeader h;
        EXPECT_EQ(h.Read(path.c_str()), row.read);
        EXPECT_EQ(h.FrameRate(), row.rate);
        EXPECT_EQ(h.Duration(), row.duration);
        EXPECT_EQ(h.TotalFrames(), row.totalFrames);
    }
    RawStreamFileHeader h;
    EXPECT_EQ(h.Read(dir.File("missing").c_str()), -1);
}

TEST(FileDecoder, RecordFileTimesFollowItsHeader) {
    struct Row {
        const char *magic;
        int32_t rate, duration;
        int32_t totalFrames;
        double totalTime;
    };
    const Row rows[] = {
        {"QK", 25, 3600, 90000, 3600.0},
        {"qk", 25, 3600, 90000, 3600.0},
        {"XY", 25, 3600, 0, 0.0},  // no header: FFmpeg's frame rate, no total
        {"QK", 0, 3600, 0, 0.0},
        {"QK", 250, 10, 2500, 100.0},  // counted at 25 frames a second
    };
    ScratchDir dir;
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.magic) + " " + std::to_string(row.rate));
        const std::string path = dir.File("rec.h264");
        WriteRecordFile(path, row.magic, row.rate, row.duration);
        int opened = 0;
        Handle handle = OpenPath(path, 0, &opened);
        ASSERT_EQ(opened, 1);
        auto *file = static_cast<BasicCodec::CFileDecoder *>(handle->decoder.get());
        EXPECT_EQ(file->TotalFrames(), row.totalFrames);
        EXPECT_DOUBLE_EQ(TotalTime(handle.get()), row.totalTime);
        EXPECT_EQ(QkGetTotalTime(handle.get()), int(row.totalTime));
    }
}

TEST(FileDecoder, RecordFilePlaysSeeksAndEnds) {
    const std::vector<std::string> md5 = ReadFrameMd5(FileFixture("clip.h264.framemd5"));
    ASSERT_EQ(md5.size(), 300u);  // key pictures at 0, 25, 50, ...
    ScratchDir dir;
    const std::string path = dir.File("rec.h264");
    WriteRecordFile(path, "QK", 25, 3600);
    Handle handle = OpenPath(path);
    for (int i = 0; i < 250; ++i) {
        CodecFrame *frame = QkReadFrame(handle.get(), 1);  // one packet, one picture
        ASSERT_NE(frame, nullptr) << i;
        ASSERT_EQ(frame->kind, FRAME_KIND_PICTURE);
        EXPECT_EQ(frame->frameRate, 25);
        ASSERT_EQ(PictureMd5(*frame, frame->width, frame->height), md5[size_t(i)]) << i;
    }
    EXPECT_DOUBLE_EQ(PlayTime(handle.get()), 10.0);

    // Past the indexed part: read forward to the first key packet numbered 271 or more, which
    // is the picture read first.
    EXPECT_EQ(QkSetPlayTime(handle.get(), 0), 0);
    EXPECT_EQ(handle->decoder->SetPlayTime(10.9), 0);
    EXPECT_DOUBLE_EQ(PlayTime(handle.get()), 10.88);  // frame 272
    EXPECT_EQ(NextPicture(handle.get()), md5[275]);
    // Backwards, through the index: the first key picture at or after the target.
    EXPECT_EQ(QkSetPlayTime(handle.get(), 2), 0);
    EXPECT_DOUBLE_EQ(PlayTime(handle.get()), 2.0);
    EXPECT_EQ(NextPicture(handle.get()), md5[50]);
    EXPECT_EQ(handle->decoder->SetPlayTime(2.9), 0);
    EXPECT_EQ(NextPicture(handle.get()), md5[75]);
    for (size_t i = 76; i < md5.size(); ++i)
        ASSERT_EQ(NextPicture(handle.get()), md5[i]) << i;

    // The end: the end-of-file record at every read, and the play time of the header's total.
    for (int i = 0; i < 3; ++i) {
        CodecFrame *frame = QkReadFrame(handle.get(), 1);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->kind, FRAME_KIND_END_OF_FILE);
        EXPECT_EQ(frame->width, 0);
        EXPECT_EQ(frame->planes[0], nullptr);
    }
    EXPECT_DOUBLE_EQ(PlayTime(handle.get()), 3600.0);
    // A seek after the end plays on.
    EXPECT_EQ(QkSetPlayTime(handle.get(), 4), 0);
    EXPECT_EQ(NextPicture(handle.get()), md5[100]);
    EXPECT_EQ(NextPicture(handle.get()), md5[101]);
}

TEST(FileDecoder, RecordFileIndexNumbersPicturesAlikeWhenReadOrSought) {
    // Reading counts the first video packet as frame 1, so the key picture at file position 25
    // is frame 26 (1.04 s): a seek back to it lands on it, whether the index was made by reading
    // or by a seek that read forward through an empty index.
    const std::vector<std::string> md5 = ReadFrameMd5(FileFixture("clip.h264.framemd5"));
    ScratchDir dir;
    const std::string path = dir.File("rec.h264");
    WriteRecordFile(path, "QK", 25, 12);
    for (const bool indexByReading : {true, false}) {
        SCOPED_TRACE(indexByReading ? "indexed by reading" : "indexed by a seek");
        Handle handle = OpenPath(path);
        if (indexByReading)
            for (int i = 0; i < 250; ++i)
                ASSERT_NE(NextPicture(handle.get()), "");
        else
            EXPECT_EQ(handle->decoder->SetPlayTime(10.9), 0);
        EXPECT_EQ(handle->decoder->SetPlayTime(26 / 25.0), 0);
        EXPECT_EQ(NextPicture(handle.get()), md5[25]);
        EXPECT_EQ(handle->decoder->SetPlayTime(27 / 25.0), 0);
        EXPECT_EQ(NextPicture(handle.get()), md5[50]);
    }
}

TEST(FileDecoder, LongRecordFileKeepsEveryKeyPictureInItsIndex) {
    const std::vector<std::string> md5 = ReadFrameMd5(FileFixture("clip.h264.framemd5"));
    ScratchDir dir;
    const std::string path = dir.File("long.h264");
    WriteRecordFile(path, "QK", 25, 1800, 150);  // 45000 frames: more than FFmpeg's own index keeps
    Handle handle = OpenPath(path);
    // Index the whole file by reading forward from the start (numbered from 1), then seek back.
    EXPECT_EQ(QkSetPlayTime(handle.get(), 1790), 0);
    EXPECT_EQ(NextPicture(handle.get()), md5[44750 % 300]);
    EXPECT_EQ(QkSetPlayTime(handle.get(), 1), 0);
    EXPECT_EQ(NextPicture(handle.get()), md5[25]);
    EXPECT_EQ(handle->decoder->SetPlayTime(1797.0), 0);
    EXPECT_EQ(NextPicture(handle.get()), md5[44925 % 300]);
}

TEST(FileDecoder, RawH265RecordFile) {
    const std::vector<std::string> md5 = ReadFrameMd5(FileFixture("clip.hevc.framemd5"));
    ASSERT_EQ(md5.size(), 50u);
    ScratchDir dir;
    const std::string path = dir.File("rec.hevc");
    WriteRecordFile(path, "QK", 25, 2, 1, "clip.hevc");
    int opened = 0;
    Handle handle = OpenPath(path, 0, &opened);
    ASSERT_EQ(opened, 1);
    EXPECT_DOUBLE_EQ(TotalTime(handle.get()), 2.0);  // from the header, as for H.264
    for (size_t i = 0; i < md5.size(); ++i)
        ASSERT_EQ(NextPicture(handle.get()), md5[i]) << i;
    EXPECT_EQ(NextPicture(handle.get()), "end");
    EXPECT_DOUBLE_EQ(PlayTime(handle.get()), 2.0);
    EXPECT_EQ(QkSetPlayTime(handle.get(), 1), 0);
    EXPECT_EQ(NextPicture(handle.get()), md5[25]);
    EXPECT_EQ(NextPicture(handle.get()), md5[26]);
}

TEST(FileDecoder, ContainerFilesGiveTheirTimesAndSeek) {
    for (const char *name : {"clip.avi", "clip.mp4", "clip.ts"}) {
        SCOPED_TRACE(name);
        const std::vector<std::string> md5 =
            ReadFrameMd5(FileFixture(std::string(name) + ".framemd5"));
        ASSERT_EQ(md5.size(), 100u);
        Handle handle = OpenPath(FileFixture(name));
        EXPECT_DOUBLE_EQ(TotalTime(handle.get()), 4.0);
        EXPECT_EQ(QkGetTotalTime(handle.get()), 4);
        for (size_t i = 0; i < md5.size(); ++i)
            ASSERT_EQ(NextPicture(handle.get()), md5[i]) << i;
        EXPECT_EQ(NextPicture(handle.get()), "end");
        EXPECT_DOUBLE_EQ(PlayTime(handle.get()), 4.0);
        // To the middle, and between two key pictures: the key picture at or before the time.
        EXPECT_EQ(QkSetPlayTime(handle.get(), 2), 0);
        EXPECT_DOUBLE_EQ(PlayTime(handle.get()), 2.0);
        EXPECT_EQ(NextPicture(handle.get()), md5[50]);
        EXPECT_EQ(handle->decoder->SetPlayTime(1.5), 0);
        EXPECT_EQ(NextPicture(handle.get()), md5[25]);
        EXPECT_EQ(NextPicture(handle.get()), md5[26]);
    }
}

TEST(FileDecoder, SeekLandsOnTheLastKeyPictureAtOrBeforeTheTime) {
    // Key pictures each second, B-frames between them; the first seek comes before any read.
    struct Row {
        double seconds;
        size_t picture;
    };
    const Row rows[] = {{2.0, 50},  {1.5, 25},  {3.0, 75}, {0.0, 0},
                        {2.96, 50}, {3.99, 75}, {1.0, 25}, {0.5, 0}};
    for (const char *name : {"clip_bframes.ts", "clip_bframes.avi", "clip_bframes.mp4"}) {
        SCOPED_TRACE(name);
        const std::vector<std::string> md5 =
            ReadFrameMd5(FileFixture(std::string(name) + ".framemd5"));
        ASSERT_EQ(md5.size(), 100u);
        Handle handle = OpenPath(FileFixture(name));
        for (const Row &row : rows) {
            SCOPED_TRACE(row.seconds);
            EXPECT_EQ(handle->decoder->SetPlayTime(row.seconds), 0);
            EXPECT_EQ(NextPicture(handle.get()), md5[row.picture]);
            EXPECT_EQ(NextPicture(handle.get()), md5[row.picture + 1]);
        }
    }
}

// A stream with B-frames: every picture FFmpeg lists comes before the end of the file, the ones
// its decoder still holds at the end included; after a seek from the end the drained decoder
// takes packets again.
TEST(FileDecoder, HeldPicturesComeBeforeTheEnd) {
    struct Case {
        const char *name;
        int fileVideoCodec;  // 8: the raw H.265 file decoded by the library
        bool seeks;
    };
    for (const Case &c : {Case{"bframes.avi", 0, true}, Case{"bframes.mp4", 0, true},
                          Case{"bframes_h265.mp4", 0, true}, Case{"bframes.hevc", 0, false},
                          Case{"bframes.hevc", 8, false}}) {
        SCOPED_TRACE(std::string(c.name) + (c.fileVideoCodec == 8 ? " (library)" : ""));
        const std::vector<std::string> md5 =
            ReadFrameMd5(FileFixture(std::string(c.name) + ".framemd5"));
        ASSERT_EQ(md5.size(), 50u);
        Handle handle = OpenPath(FileFixture(c.name), c.fileVideoCodec);
        for (int round = 0; round < (c.seeks ? 2 : 1); ++round) {
            std::vector<std::string> got;
            for (std::string picture;
                 (picture = NextPicture(handle.get())) != "end" && !picture.empty();)
                got.push_back(picture);
            EXPECT_EQ(got, md5) << "round " << round;
            EXPECT_EQ(NextPicture(handle.get()), "end");
            EXPECT_EQ(QkSetPlayTime(handle.get(), 0), 0);
        }
    }
}

TEST(FileDecoder, SeekCountsFromTheFirstTimeStamp) {
    // MPEG-TS time stamps start some way after 0, and the demuxer learns the first one only from
    // the packets; a seek, also before any read, lands on the key picture at or before the time.
    const std::vector<std::string> md5 = ReadFrameMd5(FileFixture("clip.ts.framemd5"));
    ASSERT_EQ(md5.size(), 100u);
    Handle handle = OpenPath(FileFixture("clip.ts"));
    for (const int seconds : {2, 1, 3}) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(QkSetPlayTime(handle.get(), seconds), 0);
        EXPECT_DOUBLE_EQ(PlayTime(handle.get()), seconds);
        EXPECT_EQ(NextPicture(handle.get()), md5[size_t(seconds) * 25]);
    }
}

// A seek at or past the end of a file goes to its end in every container: the next read, raw
// or decoded, is the end, the play time is the length, and a seek back plays on. A seek into
// the last second reads on from the key picture before it, and the play time still stays
// within the length up to the end.
TEST(FileDecoder, ASeekAtOrPastTheEndGoesToTheEnd) {
    ScratchDir dir;
    const std::string record = dir.File("rec.h264");
    WriteRecordFile(record, "QK", 25, 12);
    struct Case {
        std::string path;
        std::string md5;
        double total;
    };
    const Case cases[] = {{FileFixture("clip.avi"), "clip.avi", 4.0},
                          {FileFixture("clip.mp4"), "clip.mp4", 4.0},
                          {FileFixture("clip.ts"), "clip.ts", 4.0},
                          {FileFixture("clip_long.ts"), "clip_long.ts", 6.0},
                          {FileFixture("clip_bframes.ts"), "clip_bframes.ts", 4.0},
                          {FileFixture("clip_bframes.mp4"), "clip_bframes.mp4", 4.0},
                          {record, "clip.h264", 12.0}};
    for (const Case &c : cases) {
        const std::vector<std::string> md5 = ReadFrameMd5(FileFixture(c.md5 + ".framemd5"));
        Handle handle = OpenPath(c.path);
        ASSERT_DOUBLE_EQ(TotalTime(handle.get()), c.total) << c.path;
        for (const double seconds : {c.total, 100000.0, double(std::numeric_limits<int>::max()),
                                     1e300, std::numeric_limits<double>::infinity()}) {
            SCOPED_TRACE(c.path + " at " + std::to_string(seconds));
            EXPECT_EQ(handle->decoder->SetPlayTime(seconds), 0);
            EXPECT_DOUBLE_EQ(PlayTime(handle.get()), TotalTime(handle.get()));
            EXPECT_EQ(NextPicture(handle.get()), "end");
            CodecFrame *raw = QkReadRawFrame(handle.get(), 1);
            ASSERT_NE(raw, nullptr);
            EXPECT_EQ(raw->kind, FRAME_KIND_END_OF_FILE);
            EXPECT_DOUBLE_EQ(PlayTime(handle.get()), TotalTime(handle.get()));
            EXPECT_EQ(QkSetPlayTime(handle.get(), 1), 0);
            EXPECT_EQ(NextPicture(handle.get()), md5[25]);
        }
        EXPECT_EQ(handle->decoder->SetPlayTime(c.total - 0.04), 0);
        for (std::string picture; (picture = NextPicture(handle.get())) != "end";) {
            ASSERT_NE(picture, "") << c.path;
            ASSERT_LE(PlayTime(handle.get()), TotalTime(handle.get())) << c.path;
        }
    }
}

TEST(FileDecoder, DurationBeyond32BitsOfFramesIsClamped) {
    // An AVI video stream whose time base is 2147483647 s a tick and whose length is 2^32 - 1
    // ticks: far more frames than 32 bits hold.
    std::vector<uint8_t> bytes = ReadFile(FileFixture("clip.avi"));
    const std::string strh = "strh";
    const auto at = std::search(bytes.begin(), bytes.end(), strh.begin(), strh.end());
    ASSERT_LT(at + 12, bytes.end());
    uint8_t *header = &*at + 8;  // after the chunk's name and size
    ASSERT_EQ(std::memcmp(header, "vids", 4), 0);
    const uint32_t scale = 0x7fffffff, rate = 1, length = 0xffffffff;
    std::memcpy(header + 20, &scale, 4);
    std::memcpy(header + 24, &rate, 4);
    std::memcpy(header + 32, &length, 4);
    ScratchDir dir;
    const std::string path = dir.File("long.avi");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    Handle handle = OpenPath(path);
    const double longest = double(std::numeric_limits<int32_t>::max()) / 25;
    EXPECT_DOUBLE_EQ(TotalTime(handle.get()), longest);
    while (NextPicture(handle.get()) != "end") {
    }
    EXPECT_DOUBLE_EQ(PlayTime(handle.get()), longest);
}

TEST(FileDecoder, RecordsWhatItReads) {
    const qktest::MediaFile source = qktest::ReadMediaFile(FileFixture("clip.avi"));
    ScratchDir dir;
    Handle handle = OpenPath(FileFixture("clip.avi"));
    ASSERT_EQ(BC_QkStartRecord(handle.get(), dir.File("copy.avi").c_str(), 0),
              0);  // sizes from the header
    std::vector<uint8_t> pcm;
    while (CodecFrame *frame = QkReadFrame(handle.get(), 1)) {
        if (frame->kind == FRAME_KIND_END_OF_FILE)
            break;
        if (frame->kind == FRAME_KIND_PCM)
            pcm.insert(pcm.end(), frame->planes[0], frame->planes[0] + frame->strides[0]);
    }
    EXPECT_EQ(BC_QkStopRecord(handle.get()), 0);
    const qktest::MediaFile copy = qktest::ReadMediaFile(dir.File("copy.avi"));
    ASSERT_EQ(copy.streams.size(), 2u);
    EXPECT_EQ(copy.streams[0].width, 160);
    EXPECT_EQ(av_cmp_q(copy.streams[0].timeBase, AVRational{1, 25}), 0);
    const std::vector<qktest::MediaPacket> copied = copy.Of(0), read = source.Of(0);
    ASSERT_EQ(copied.size(), read.size());
    for (size_t i = 0; i < read.size(); ++i)
        EXPECT_EQ(copied[i].data, read[i].data) << i;
    EXPECT_EQ(copy.streams[0].indexKeys, source.streams[0].indexKeys);
    EXPECT_EQ(copy.BytesOf(1), pcm);
    EXPECT_EQ(copy.BytesOf(1), source.BytesOf(1));
}

// Files whose pictures FFmpeg decodes in other layouts than 4:2:0: every picture comes out as
// FFmpeg's decoding made 4:2:0 (Picture420Oracle.h), and a recording holds the file's pictures.
// 10-bit pictures give none, and the file still reads and records to its end.
TEST(FileDecoder, OtherLayoutsGiveEveryPictureAs420AndRecord) {
    struct Case {
        const char *name;
        size_t pictures;
    };
    for (const Case &c :
         {Case{"mjpeg_422.avi", 50}, Case{"mjpeg_grey.avi", 25}, Case{"h264_444.mp4", 50},
          Case{"h264_422.mp4", 50}, Case{"h264_10bit.mp4", 0}}) {
        SCOPED_TRACE(c.name);
        const std::string path = FileFixture(c.name);
        const picture420_oracle::Expected expected = picture420_oracle::Expected420(path);
        ASSERT_EQ(expected.md5s.size(), c.pictures ? c.pictures : 25u);
        ScratchDir dir;
        Handle handle = OpenPath(path);
        ASSERT_EQ(BC_QkStartRecord(handle.get(), dir.File("copy.avi").c_str(), 0), 0);
        std::vector<std::string> got;
        std::string picture;
        while ((picture = NextPicture(handle.get())) != "end" && !picture.empty())
            got.push_back(picture);
        EXPECT_EQ(picture, "end");
        EXPECT_EQ(BC_QkStopRecord(handle.get()), 0);
        if (c.pictures)
            EXPECT_EQ(got, expected.md5s);
        else
            EXPECT_TRUE(got.empty());
        // The recording's pictures are the file's (its H.264 in Annex B form).
        EXPECT_EQ(picture420_oracle::Expected420(dir.File("copy.avi")).md5s, expected.md5s);
    }
}

// Reads a source to its end (a served stream ends with the end-of-file record too), starting a
// recording to `recording` at its first picture; its PCM and picture count.
struct ReadSound {
    std::vector<int16_t> pcm;
    size_t pcmBeforeRecording = 0;
    int pictures = 0;
};
ReadSound ReadAndRecord(CodecHandle *handle, const std::string &recording) {
    ReadSound read;
    for (int idle = 0; idle < 1000;) {
        CodecFrame *frame = QkReadFrame(handle, 1);
        if (!frame) {
            ++idle;
            continue;
        }
        idle = 0;
        if (frame->kind == FRAME_KIND_END_OF_FILE || frame->kind == FRAME_KIND_CONNECTION_RESET)
            break;
        if (frame->kind == FRAME_KIND_PICTURE && read.pictures++ == 0) {
            EXPECT_EQ(BC_QkStartRecord(handle, recording.c_str(), 0), 0);
            read.pcmBeforeRecording = read.pcm.size();
        }
        if (frame->kind == FRAME_KIND_PCM) {
            const auto *samples = reinterpret_cast<const int16_t *>(frame->planes[0]);
            read.pcm.insert(read.pcm.end(), samples, samples + frame->strides[0] / 2);
        }
    }
    EXPECT_EQ(BC_QkStopRecord(handle), 0);
    return read;
}

// A recording holds the sound as 16-bit PCM at the source's rate, timed by that rate, and what
// it holds is the sound read since the recording started, from its first key picture on (the
// sources have a key picture each second: at least a quarter of it is recorded).
void ExpectRecordedSound(const std::string &recording, const ReadSound &read) {
    const qktest::MediaFile copy = qktest::ReadMediaFile(recording);
    ASSERT_EQ(copy.streams.size(), 2u);
    const qktest::MediaStream &sound = copy.streams[1];
    EXPECT_EQ(sound.codec, AV_CODEC_ID_PCM_S16LE);
    EXPECT_EQ(sound.sampleRate, 8000);
    EXPECT_EQ(sound.channels, 1);
    EXPECT_EQ(av_cmp_q(sound.timeBase, AVRational{1, 8000}), 0);
    const std::vector<uint8_t> bytes = copy.BytesOf(1);
    std::vector<int16_t> recorded(bytes.size() / 2);
    std::memcpy(recorded.data(), bytes.data(), recorded.size() * 2);
    const size_t sinceStart = read.pcm.size() - read.pcmBeforeRecording;
    ASSERT_GT(recorded.size(), sinceStart / 4);
    ASSERT_LE(recorded.size(), sinceStart);
    EXPECT_TRUE(std::equal(recorded.begin(), recorded.end(),
                           read.pcm.end() - std::ptrdiff_t(recorded.size())));
}

std::vector<int16_t> ReadS16(const std::string &path) {
    const std::vector<uint8_t> bytes = ReadFile(path);
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

TEST(FileDecoder, G711SoundPlaysAndRecords) {
    // The PCM equals FFmpeg's own decoding of the file's sound; pictures are not held up by it.
    for (const char *name : {"h264_alaw.avi", "mjpeg_mulaw.avi"}) {
        SCOPED_TRACE(name);
        ScratchDir dir;
        int opened = 0;
        Handle handle = OpenPath(FileFixture(name), 0, &opened);
        ASSERT_EQ(opened, 2);
        const ReadSound read = ReadAndRecord(handle.get(), dir.File("copy.avi"));
        EXPECT_EQ(read.pictures, 50);
        EXPECT_EQ(read.pcm, ReadS16(FileFixture(std::string(name) + ".s16")));
        ExpectRecordedSound(dir.File("copy.avi"), read);
    }
}

// What the ffmpeg tool prints (standard output and error) for a command line.
std::string RunFfmpeg(const std::string &arguments) {
    std::string output;
    FILE *pipe = popen(
        (std::string(QK_FFMPEG_TOOL) + " -nostdin -hide_banner " + arguments + " 2>&1").c_str(),
        "r");
    if (!pipe)
        return "cannot run ffmpeg";
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
    pclose(pipe);
    return output;
}

// A recording started between two key pictures begins with the next one, its sound with it, and
// decodes without an error from its first frame: also when the source stores its video
// length-prefixed (MP4), which the recording turns into start codes with the parameter sets.
TEST(FileDecoder, RecordingStartedMidStreamDecodesFromItsFirstFrame) {
    for (const char *name : {"bframes.avi", "bframes.mp4", "bframes_h265.mp4"}) {
        SCOPED_TRACE(name);
        const std::vector<std::string> md5 =
            ReadFrameMd5(FileFixture(std::string(name) + ".framemd5"));
        const qktest::MediaFile source = qktest::ReadMediaFile(FileFixture(name));
        const bool sound = source.streams.size() > 1;
        ScratchDir dir;
        const std::string copy = dir.File("copy.avi");
        Handle handle = OpenPath(FileFixture(name));
        for (int i = 0; i < 5; ++i)
            ASSERT_NE(NextPicture(handle.get()), "end");
        ASSERT_EQ(BC_QkStartRecord(handle.get(), copy.c_str(), 0), 0);
        while (NextPicture(handle.get()) != "end") {
        }
        EXPECT_EQ(BC_QkStopRecord(handle.get()), 0);

        EXPECT_EQ(RunFfmpeg("-v error -i " + copy + " -f null -"), "");
        const qktest::MediaFile recorded = qktest::ReadMediaFile(copy);
        ASSERT_EQ(recorded.streams.size(), sound ? 2u : 1u);
        const std::vector<qktest::MediaPacket> video = recorded.Of(0);
        ASSERT_FALSE(video.empty());
        EXPECT_TRUE(video[0].key);
        EXPECT_LT(video.size(), md5.size());
        // Its pictures are the source's last ones, by FFmpeg's decoding of each file.
        const std::string framemd5 = dir.File("copy.framemd5");
        RunFfmpeg("-v error -threads 1 -i " + copy +
                  " -map 0:v -fps_mode passthrough -f framemd5 " + framemd5);
        const std::vector<std::string> pictures = ReadFrameMd5(framemd5);
        ASSERT_EQ(pictures.size(), video.size());
        EXPECT_EQ(pictures,
                  std::vector<std::string>(md5.end() - ptrdiff_t(pictures.size()), md5.end()));
        if (sound) {
            // The sound of the pictures before the first key picture is left out.
            const size_t all = source.BytesOf(1).size(), kept = recorded.BytesOf(1).size();
            EXPECT_LT(kept, all);
            EXPECT_GT(kept, all * video.size() / md5.size() - 16000 / 25 * 2);
        }
    }
}

TEST(FileDecoder, RawReadGivesThePacketsAsTheyAre) {
    const qktest::MediaFile avi = qktest::ReadMediaFile(FileFixture("clip.avi"));
    ASSERT_EQ(avi.streams.size(), 2u);
    Handle handle = OpenPath(FileFixture("clip.avi"));
    int video = 0;
    int sound = 0;
    for (const qktest::MediaPacket &packet : avi.packets) {
        CodecFrame *frame = QkReadRawFrame(handle.get(), 1);
        ASSERT_NE(frame, nullptr);
        ASSERT_EQ(frame->kind, packet.stream == 0 ? FRAME_KIND_RAW_VIDEO : FRAME_KIND_RAW_AUDIO);
        (packet.stream == 0 ? video : sound) += 1;
        ASSERT_EQ(std::vector<uint8_t>(frame->planes[0], frame->planes[0] + frame->strides[0]),
                  packet.data);
    }
    EXPECT_EQ(video, 100);
    EXPECT_GT(sound, 0);
    CodecFrame *frame = QkReadRawFrame(handle.get(), 1);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->kind, FRAME_KIND_END_OF_FILE);
}

TEST(FileDecoder, PathsAreFileNames) {
    ScratchDir dir;
    const std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    std::filesystem::copy_file(FileFixture("clip.avi"), "a:b.avi");
    int opened = 0;
    Handle named = OpenPath("a:b.avi", 0, &opened);
    EXPECT_EQ(opened, 2);
    Handle url = OpenPath("http://127.0.0.1:9/clip.avi", 0, &opened);
    EXPECT_EQ(opened, -1);
    Handle missing = OpenPath("missing.avi", 0, &opened);
    EXPECT_EQ(opened, -1);
    Handle explicitFile = OpenPath("file:a:b.avi", 0, &opened);  // the file protocol named
    EXPECT_EQ(opened, 2);
    // The header of a record file comes from the file that is played.
    WriteRecordFile("rec.h264", "QK", 25, 3600);
    Handle record = OpenPath("file:rec.h264", 0, &opened);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(static_cast<BasicCodec::CFileDecoder *>(record->decoder.get())->TotalFrames(), 90000);
    std::filesystem::current_path(old);
}

TEST(FileH265, DecodesWithTheLibraryFromTheFirstPacket) {
    const std::vector<std::string> md5 = ReadFrameMd5(FileFixture("clip.hevc.framemd5"));
    ASSERT_EQ(md5.size(), 50u);
    int opened = 0;
    Handle handle = OpenPath(FileFixture("clip.hevc"), 8, &opened);
    ASSERT_EQ(opened, 1);
    std::vector<std::string> got;
    for (size_t i = 0; i < 20; ++i)
        got.push_back(NextPicture(handle.get()));
    // No seeking: the next read goes on where it was.
    EXPECT_EQ(QkSetPlayTime(handle.get(), 0), 0);
    EXPECT_DOUBLE_EQ(PlayTime(handle.get()), 20.0 / 25);
    while (got.size() < md5.size())
        got.push_back(NextPicture(handle.get()));
    EXPECT_EQ(got, md5);
    EXPECT_EQ(NextPicture(handle.get()), "end");
    EXPECT_EQ(TotalTime(handle.get()), 0.0);  // no header read
    EXPECT_EQ(PlayTime(handle.get()), 0.0);
}

TEST(FileH265, TheLibraryGetsTheFirstPacket) {
    qk::Izv265dFake fake;
    fake.deliverPictures = true;
    Handle handle = OpenPath(FileFixture("clip.hevc"), 8);
    CodecFrame *frame = QkReadFrame(handle.get(), 1);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->kind, FRAME_KIND_PICTURE);
    EXPECT_EQ(frame->width, fake.pictureWidth);
    const auto inputs = fake.Inputs();
    ASSERT_EQ(inputs.size(), 1u);
    const std::vector<uint8_t> &first = inputs[0].bytes;
    ASSERT_GE(first.size(), 5u);
    EXPECT_EQ(std::vector<uint8_t>(first.begin(), first.begin() + 5),
              (std::vector<uint8_t>{0, 0, 0, 1, 0x40}));  // the VPS
}

TEST(FileH265, FailingLibraryGivesNoPicturesThenTheEnd) {
    qk::Izv265dFake fake;
    fake.createResult = -1;
    int opened = 0;
    Handle handle = OpenPath(FileFixture("clip.hevc"), 8, &opened);
    EXPECT_EQ(opened, 1);
    int nulls = 0;
    CodecFrame *frame = nullptr;
    while ((frame = QkReadFrame(handle.get(), 1)) == nullptr && nulls < 1000)
        ++nulls;
    EXPECT_EQ(nulls, 50);  // each packet read, decoded by nothing
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->kind, FRAME_KIND_END_OF_FILE);
    Handle missing = OpenPath(FileFixture("missing.hevc"), 8, &opened);
    EXPECT_EQ(opened, -1);
    Handle directory = OpenPath(FILE_FIXTURE_DIR, 8, &opened);  // opens for reading, reads nothing
    EXPECT_EQ(opened, -1);
}

// Time runs 50 times faster for the read time-outs, so the 5-second one ends in 0.1 s.
class FastClock : public qk::Clock {
public:
    FastClock() : start_(std::chrono::steady_clock::now()) { previous_ = qk::SetClock(this); }
    ~FastClock() override { qk::SetClock(previous_); }
    uint64_t NowMs() override {
        return 1000000 + 50 * uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - start_)
                                           .count());
    }
    void SleepMs(uint32_t ms) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms / 50 + 1));
    }

private:
    std::chrono::steady_clock::time_point start_;
    qk::Clock *previous_;
};

TEST(FileDecoderRtsp, ServedPicturesMatchAndPauseResumes) {
    const std::vector<std::string> md5 = ReadFrameMd5(QK_FIXTURE_DIR "/rtsp_clip.framemd5");
    ASSERT_EQ(md5.size(), 25u);
    qktest::RtspTestServer server(QK_FIXTURE_DIR "/rtsp_clip.mp4");
    ASSERT_TRUE(server.ok());
    StepClock clock;  // no read time-out while the served stream runs at its own pace
    int opened = 0;
    Handle handle = OpenPath(server.url(), 0, &opened);
    ASSERT_EQ(opened, 1);
    EXPECT_EQ(QkSetPlayTime(handle.get(), 3), 0);  // an RTSP address does not seek
    EXPECT_EQ(PlayTime(handle.get()), 0.0);
    std::vector<std::string> got;
    for (int i = 0; i < 10; ++i)
        got.push_back(NextPicture(handle.get()));
    EXPECT_EQ(QkReadPause(handle.get(), 1), 0);
    EXPECT_EQ(handle->decoder->ReadTimeout(), 1);
    EXPECT_EQ(QkReadPause(handle.get(), 0), 0);
    EXPECT_EQ(handle->decoder->ReadTimeout(), 5);
    while (got.size() < md5.size())
        got.push_back(NextPicture(handle.get()));
    EXPECT_EQ(got, md5);
}

TEST(FileDecoderRtsp, PcmaSoundPlaysAndRecords) {
    // The served sound is the file's A-law: the PCM equals FFmpeg's own decoding of it.
    qktest::RtspTestServer server(FileFixture("h264_alaw.avi"));
    ASSERT_TRUE(server.ok());
    ScratchDir dir;
    int opened = 0;
    Handle handle = OpenPath(server.url(), 0, &opened);
    ASSERT_EQ(opened, 2);
    const ReadSound read = ReadAndRecord(handle.get(), dir.File("copy.avi"));
    EXPECT_EQ(read.pictures, 50);
    EXPECT_EQ(read.pcm, ReadS16(FileFixture("h264_alaw.avi.s16")));
    ExpectRecordedSound(dir.File("copy.avi"), read);
}

TEST(FileDecoderRtsp, PeerEndings) {
    struct Row {
        const char *name;
        qktest::RtspTestPeer::Ending ending;
        int kind;  // 0: no frame (the read timed out)
    };
    const Row rows[] = {
        {"reset", qktest::RtspTestPeer::Ending::Reset, FRAME_KIND_CONNECTION_RESET},
        {"close", qktest::RtspTestPeer::Ending::Close, FRAME_KIND_END_OF_FILE},
        {"silence", qktest::RtspTestPeer::Ending::Silence, 0},
    };
    FastClock clock;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        qktest::RtspTestPeer peer(row.ending);
        ASSERT_TRUE(peer.ok());
        int opened = 0;
        Handle handle = OpenPath(peer.url(), 0, &opened);
        ASSERT_EQ(opened, 1);
        CodecFrame *frame = QkReadFrame(handle.get(), 1);
        if (row.kind == 0) {
            EXPECT_EQ(frame, nullptr);
        } else {
            ASSERT_NE(frame, nullptr);
            EXPECT_EQ(frame->kind, row.kind);
        }
    }
}

}  // namespace
