/*
 * Drives CRecordingSlot and CRecordingLeadIn with hand-made packets and checks status bits, return
 * values and the AVI files that result. Source describes the input for Start, Write wraps bytes in
 * a short-lived packet and hands it to a slot, and Stop completes the file before ReadMediaFile
 * opens it. A slot is built with its own disk-full and first-write bits, so the results of two
 * slots can be joined with OR and still be told apart. A recording begins with a key picture;
 * sound and pictures handed over earlier are dropped. The lead-in tests instead look at the
 * packets kept in memory.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "codec/RecordingSlot.h"
#include "qk_codec.h"
#include "tests/codec/RecordingTestUtil.h"

namespace {

using BasicCodec::CRecordingSlot;
using BasicCodec::RecordingSource;
using qktest::MediaFile;
using qktest::MediaPacket;
using qktest::ReadMediaFile;
using qktest::ScratchDir;

// Stream numbers of the input, passed to Write with the packet. They also fit a recorded file that
// has both streams, but not one with sound alone, where the sound is stream 0.
constexpr int kVideo = 0;
constexpr int kAudio = 1;

const std::string kClip = QK_FIXTURE_DIR "/recorder_h264.h264";

// The defaults describe a source that Start accepts for an .avi name. A case changes one thing at
// a time: width 0 stands for a picture size not yet known, and streamFrameRate matters when Start
// is given an fps of 0 or below.
RecordingSource Source(bool video, bool audio, int streamFrameRate = 30, int width = 160) {
    RecordingSource source;
    source.hasVideo = video;
    source.videoCodec = AV_CODEC_ID_H264;
    source.width = width;
    source.height = 120;
    source.videoBitRate = 400000;
    source.streamFrameRate = streamFrameRate;
    source.hasAudio = audio;
    source.audioBitRate = 128000;
    source.sampleRate = 8000;
    source.channels = 1;
    return source;
}

// A packet that borrows its bytes, as the decoder's read loop hands them over.
struct BorrowedPacket {
    // Allocated before the constructor body runs. No buffer reference is ever set, so the packet
    // does not own its bytes, and the vector must live at least as long as this object.
    AVPacket *packet = av_packet_alloc();
    BorrowedPacket(int stream, const std::vector<uint8_t> &bytes, bool key = false) {
        packet->stream_index = stream;
        // AVPacket has no const data pointer, hence the cast.
        packet->data = const_cast<uint8_t *>(bytes.data());
        packet->size = int(bytes.size());
        packet->flags = key ? AV_PKT_FLAG_KEY : 0;
    }
    ~BorrowedPacket() {
        // Detaches the borrowed bytes first, so that av_packet_free releases the packet alone and
        // the vector keeps its memory.
        packet->data = nullptr;
        av_packet_free(&packet);
    }
};

// The packet is gone when this returns, and a temporary vector passed as bytes goes soon after, so
// a slot may not hold on to either pointer.
uint32_t Write(CRecordingSlot &slot, int stream, const std::vector<uint8_t> &bytes,
               bool key = false) {
    BorrowedPacket packet(stream, bytes, key);
    return slot.Write(packet.packet, kVideo, kAudio);
}

// The clip is read once, at the first call, and shared by the tests through a const reference;
// later calls return the same list.
const std::vector<MediaPacket> &ClipPackets() {
    static const std::vector<MediaPacket> packets = ReadMediaFile(kClip, "h264").packets;
    return packets;
}

// Records the clip's first packets and a PCM block after each.
void RecordSome(CRecordingSlot &slot, int count = 12) {
    for (int i = 0; i < count && i < int(ClipPackets().size()); ++i) {
        Write(slot, kVideo, ClipPackets()[i].data, ClipPackets()[i].key);
        Write(slot, kAudio, std::vector<uint8_t>(320, uint8_t(i)));
    }
}

struct StartCase {
    const char *name;
    const char *file;
    int fps;
    RecordingSource source;
    // The expected result of Start. When it is not 0, rate and audio are not looked at, because
    // the case ends before any file is read.
    int started;
    int rate;  // the recorded video rate; 0: no video stream
    bool audio;
};

// The rate is chosen in two steps: an fps of 0 or below is replaced by the stream's rate, then 200
// or more becomes 25. So fps 0 with a stream rate of 200 ends at 25, while fps 199 stays and gives
// a time base of 1/199.
TEST(RecordingSlot, StartRules) {
    RecordingSource noChannels = Source(true, true);
    noChannels.channels = 0;  // a file's sound stream that declares none
    const StartCase cases[] = {
        {"fps 0 takes the stream's rate", "a.avi", 0, Source(true, true, 30), 0, 30, true},
        {"fps below 0 takes the stream's rate", "a.avi", -4, Source(true, true, 30), 0, 30, true},
        {"fps 199 is kept", "a.avi", 199, Source(true, true), 0, 199, true},
        {"fps 200 becomes 25", "a.avi", 200, Source(true, true), 0, 25, true},
        {"fps 250 becomes 25", "a.avi", 250, Source(true, true), 0, 25, true},
        {"a stream rate of 200 becomes 25", "a.avi", 0, Source(true, true, 200), 0, 25, true},
        {"video only", "a.avi", 25, Source(true, false), 0, 25, false},
        {"sound only", "a.avi", 25, Source(false, true), 0, 0, true},
        {".txt", "a.txt", 25, Source(true, true), -1, 0, false},
        {".mp4", "a.mp4", 25, Source(true, true), -1, 0, false},
        {"no picture size yet", "a.avi", 25, Source(true, true, 25, 0), -1, 0, false},
        {"sound without channels", "a.avi", 25, noChannels, -1, 0, false},
    };
    for (const StartCase &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string path = dir.File(c.file);
        // A new slot and directory for each case, so that a failed recorder left in a slot cannot
        // affect the next case.
        CRecordingSlot slot(RECORD_STATUS_DISK_FULL_1, RECORD_STATUS_FIRST_WRITE_1);
        ASSERT_EQ(slot.Start(path.c_str(), c.fps, &c.source), c.started);
        if (c.started != 0) {
            // The failed recorder keeps the slot: its writes reach no file and raise no
            // first-write bit, and another start is refused until Stop.
            EXPECT_EQ(Write(slot, kVideo, ClipPackets()[0].data, true), 0u);
            EXPECT_EQ(Write(slot, kAudio, std::vector<uint8_t>(320)), 0u);
            EXPECT_EQ(slot.Start(dir.File("b.avi").c_str(), 25, &c.source), -1);
            // One Stop gives 0 and empties the slot even though its start failed; the next finds
            // nothing and gives -1.
            EXPECT_EQ(slot.Stop(), 0);
            EXPECT_EQ(slot.Stop(), -1);
            EXPECT_FALSE(std::filesystem::exists(dir.path() / "b.avi"));
            continue;
        }
        RecordSome(slot);
        EXPECT_EQ(slot.Stop(), 0);
        MediaFile file = ReadMediaFile(path);
        ASSERT_TRUE(file.opened);
        // The next stream expected in the file. It moves on only for streams the case should have,
        // so sound is looked for at 1 after video and at 0 without it, and the last check catches
        // a stream too many.
        size_t stream = 0;
        if (c.rate != 0) {
            ASSERT_GT(file.streams.size(), stream);
            EXPECT_EQ(file.streams[stream].codec, AV_CODEC_ID_H264);
            EXPECT_EQ(av_cmp_q(file.streams[stream].timeBase, AVRational{1, c.rate}), 0);
            EXPECT_EQ(file.Of(int(stream)).size(), 12u);
            ++stream;
        }
        if (c.audio) {
            ASSERT_GT(file.streams.size(), stream);
            EXPECT_EQ(file.streams[stream].codec, AV_CODEC_ID_PCM_S16LE);
            EXPECT_EQ(file.BytesOf(int(stream)).size(), 12u * 320);
            ++stream;
        }
        EXPECT_EQ(file.streams.size(), stream);
    }
}

TEST(RecordingSlot, NotOpenAndAlreadyRecording) {
    ScratchDir dir;
    CRecordingSlot slot(RECORD_STATUS_DISK_FULL_1, RECORD_STATUS_FIRST_WRITE_1);
    // A null source is refused without a recorder being installed, so Stop gives -1 and a later
    // Start works. This differs from a start that fails on the name or the streams, which keeps
    // the slot until Stop.
    EXPECT_EQ(slot.Start(dir.File("a.avi").c_str(), 25, nullptr), -1);  // decoder not open
    EXPECT_EQ(slot.Stop(), -1);                                         // nothing installed
    EXPECT_EQ(Write(slot, kVideo, ClipPackets()[0].data, true), 0u);

    const RecordingSource source = Source(true, true);
    ASSERT_EQ(slot.Start(dir.File("a.avi").c_str(), 25, &source), 0);
    // Six pictures before the refused start and six after it must add up to the 12 found in a.avi;
    // the second call begins with the clip's first packet again.
    RecordSome(slot, 6);
    EXPECT_EQ(slot.Start(dir.File("b.avi").c_str(), 25, &source), -1);
    RecordSome(slot, 6);  // the running recording goes on
    EXPECT_EQ(slot.Stop(), 0);
    EXPECT_EQ(slot.Stop(), -1);
    EXPECT_EQ(ReadMediaFile(dir.File("a.avi")).Of(kVideo).size(), 12u);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "b.avi"));
}

TEST(RecordingSlot, TwoRecordingsRaiseTheirFirstWriteBitOncePerStart) {
    ScratchDir dir;
    CRecordingSlot one(RECORD_STATUS_DISK_FULL_1, RECORD_STATUS_FIRST_WRITE_1);
    CRecordingSlot two(RECORD_STATUS_DISK_FULL_2, RECORD_STATUS_FIRST_WRITE_2);
    const RecordingSource source = Source(true, true);
    // Hands the same packet to both slots, so a slot that altered it would disturb the other. The
    // two results are joined into one mask.
    auto both = [&](int stream, const std::vector<uint8_t> &bytes, bool key) {
        BorrowedPacket packet(stream, bytes, key);
        return one.Write(packet.packet, kVideo, kAudio) | two.Write(packet.packet, kVideo, kAudio);
    };
    ASSERT_EQ(one.Start(dir.File("one.avi").c_str(), 25, &source), 0);
    ASSERT_EQ(two.Start(dir.File("two.avi").c_str(), 25, &source), 0);
    // A packet of no recorded stream writes nothing and is not the first one.
    EXPECT_EQ(both(7, {1, 2, 3}, false), 0u);
    const std::vector<MediaPacket> &clip = ClipPackets();
    ASSERT_TRUE(clip[0].key);
    for (size_t i = 0; i < clip.size(); ++i)
        EXPECT_EQ(both(kVideo, clip[i].data, clip[i].key),
                  i == 0 ? uint32_t(RECORD_STATUS_FIRST_WRITE_1 | RECORD_STATUS_FIRST_WRITE_2)
                         : 0u);
    EXPECT_EQ(one.Stop(), 0);
    // Started again, recording 1 drops sound and pictures until a key picture comes.
    ASSERT_EQ(one.Start(dir.File("three.avi").c_str(), 25, &source), 0);
    // The next steps need an unmarked picture that does not begin a recording, so the clip's
    // second packet must not be a key one.
    ASSERT_FALSE(clip[1].key);
    EXPECT_EQ(both(kAudio, std::vector<uint8_t>(320), false), 0u);
    EXPECT_EQ(both(kVideo, clip[1].data, false), 0u);
    // Recording 2 is still running and has raised its bit already, so only the bit of recording 1
    // appears.
    EXPECT_EQ(both(kVideo, clip[0].data, true), uint32_t(RECORD_STATUS_FIRST_WRITE_1));
    EXPECT_EQ(both(kAudio, std::vector<uint8_t>(320), false), 0u);
    EXPECT_EQ(one.Stop(), 0);
    const MediaFile three = ReadMediaFile(dir.File("three.avi"));
    // Of the four packets sent since the restart, the first sound block and clip[1] are missing:
    // one picture and one block of 320 bytes remain.
    ASSERT_EQ(three.Of(kVideo).size(), 1u);
    EXPECT_EQ(three.Of(kVideo)[0].data, clip[0].data);
    EXPECT_EQ(three.BytesOf(kAudio).size(), 320u);
    EXPECT_EQ(two.Stop(), 0);
    for (const char *name : {"one.avi", "two.avi"}) {
        MediaFile file = ReadMediaFile(dir.File(name));
        std::vector<MediaPacket> video = file.Of(kVideo);
        // Recording 2 ran on during the restart of recording 1 and so also holds clip[1] and
        // clip[0], in that order. That is why the expected index flags end with false, true.
        const size_t extra =
            std::string(name) == "two.avi" ? 2 : 0;  // the packets after the restart
        ASSERT_EQ(video.size(), clip.size() + extra) << name;
        std::vector<bool> keys;
        for (size_t i = 0; i < clip.size(); ++i) {
            EXPECT_EQ(video[i].data, clip[i].data);
            keys.push_back(clip[i].key);
        }
        if (extra != 0)
            keys.insert(keys.end(), {false, true});
        EXPECT_EQ(file.streams[kVideo].indexKeys, keys);
    }
}

// A fed packet whose key flag the host left clear begins a recording when its units hold a key
// picture, or parameter sets and no other picture.
TEST(RecordingSlot, UnmarkedPacketBeginsARecordingByItsUnits) {
    struct Case {
        const char *name;
        AVCodecID codec;
        std::vector<uint8_t> bytes;
        bool begins;
    };
    const Case cases[] = {
        {"H.264 IDR", AV_CODEC_ID_H264, {0, 0, 0, 1, 0x65, 0x88, 0x84}, true},
        {"H.264 P slice", AV_CODEC_ID_H264, {0, 0, 0, 1, 0x41, 0x9a, 0x02}, false},
        {"H.264 SPS and PPS alone",
         AV_CODEC_ID_H264,
         {0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68, 0xce},
         true},
        {"H.264 SPS before a P slice",
         AV_CODEC_ID_H264,
         {0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x41, 0x9a},
         false},
        {"H.265 CRA", AV_CODEC_ID_HEVC, {0, 0, 0, 1, 0x2a, 0x01, 0xaf}, true},
        {"H.265 trailing picture", AV_CODEC_ID_HEVC, {0, 0, 0, 1, 0x02, 0x01, 0xd0}, false},
        {"H.265 VPS alone", AV_CODEC_ID_HEVC, {0, 0, 0, 1, 0x40, 0x01, 0x0c}, true},
        {"Motion JPEG", AV_CODEC_ID_MJPEG, {0xff, 0xd8, 0xff, 0xd9}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        RecordingSource source = Source(true, true);
        source.videoCodec = c.codec;
        CRecordingSlot slot(RECORD_STATUS_DISK_FULL_1, RECORD_STATUS_FIRST_WRITE_1);
        ASSERT_EQ(slot.Start(dir.File("a.avi").c_str(), 25, &source), 0);
        EXPECT_EQ(Write(slot, kVideo, c.bytes, false),
                  c.begins ? uint32_t(RECORD_STATUS_FIRST_WRITE_1) : 0u);
        // Sound never raises the first-write bit, whether it is written or dropped; which of the
        // two happened shows in the 320 or 0 bytes read back below.
        EXPECT_EQ(Write(slot, kAudio, std::vector<uint8_t>(320)), 0u);
        EXPECT_EQ(slot.Stop(), 0);
        const MediaFile file = ReadMediaFile(dir.File("a.avi"));
        EXPECT_EQ(file.Of(kVideo).size(), c.begins ? 1u : 0u);
        EXPECT_EQ(file.BytesOf(kAudio).size(), c.begins ? 320u : 0u);
    }
}

// The form that is cut is a four-byte start code, 0x40, and then directly another start code. Five
// bytes go: emptyUnitFirst shrinks from 13 bytes to 8 and then begins 0, 0, 0, 1, 0x40, 1. In
// otherStart the byte after 0x40 is 1, so the unit is not empty and the packet stays whole.
TEST(RecordingSlot, H265PacketLosesOnlyTheRemainsOfAnEmptyParameterUnit) {
    ScratchDir dir;
    RecordingSource source = Source(true, false);
    source.videoCodec = AV_CODEC_ID_HEVC;
    CRecordingSlot slot(RECORD_STATUS_DISK_FULL_1, RECORD_STATUS_FIRST_WRITE_1);
    ASSERT_EQ(slot.Start(dir.File("hevc.avi").c_str(), 25, &source), 0);
    const std::vector<uint8_t> emptyUnitFirst = {0, 0, 0, 1, 0x40, 0, 0, 0, 1, 0x40, 1, 0x0c, 0x77};
    const std::vector<uint8_t> otherStart = {0, 0, 0, 1, 0x40, 1, 0, 0, 1, 0x40, 1, 0x0c, 0x77};
    // The form with just two more bytes behind it, 11 bytes in all, of which 6 remain. It is sent
    // without the key flag, which is fine because the recording has already begun.
    const std::vector<uint8_t> exactlyTheForm = {0, 0, 0, 1, 0x40, 0, 0, 0, 1, 0x40, 1};
    Write(slot, kVideo, emptyUnitFirst, true);
    Write(slot, kVideo, otherStart, true);
    Write(slot, kVideo, exactlyTheForm, false);
    EXPECT_EQ(slot.Stop(), 0);
    MediaFile file = ReadMediaFile(dir.File("hevc.avi"));
    ASSERT_EQ(file.streams.size(), 1u);
    EXPECT_EQ(file.streams[0].codec, AV_CODEC_ID_HEVC);
    std::vector<MediaPacket> video = file.Of(kVideo);
    ASSERT_EQ(video.size(), 3u);
    EXPECT_EQ(video[0].data,
              std::vector<uint8_t>(emptyUnitFirst.begin() + 5, emptyUnitFirst.end()));
    EXPECT_EQ(video[1].data, otherStart);
    EXPECT_EQ(video[2].data,
              std::vector<uint8_t>(exactlyTheForm.begin() + 5, exactlyTheForm.end()));
}

struct FullDiskCase {
    const char *name;
    bool firstIsFull;  // recording 1 writes to the full disk, else recording 2
    // Sizes in bytes of the first packet and of the 149 that follow it.
    size_t firstPacket, laterPackets;
};

TEST(RecordingSlot, FullDiskRaisesTheDiskFullBitOfItsRecording) {
    // Packets far smaller than FFmpeg's output buffer fail as soon as larger ones do.
    const FullDiskCase cases[] = {
        {"recording 1 full, small packets", true, 100, 100},
        {"recording 2 full", false, 4096, 4096},
        {"recording 1 full, a first packet larger than the buffer", true, 400000, 4096},
    };
    for (const FullDiskCase &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        // Writes through this link fail with ENOSPC, while room.avi in the same directory is an
        // ordinary file.
        std::filesystem::create_symlink("/dev/full", dir.path() / "full.avi");
        const std::string full = dir.File("full.avi");
        const std::string room = dir.File("room.avi");
        RecordingSource source = Source(true, false);
        source.videoCodec = AV_CODEC_ID_MJPEG;
        CRecordingSlot one(RECORD_STATUS_DISK_FULL_1, RECORD_STATUS_FIRST_WRITE_1);
        CRecordingSlot two(RECORD_STATUS_DISK_FULL_2, RECORD_STATUS_FIRST_WRITE_2);
        ASSERT_EQ(one.Start((c.firstIsFull ? full : room).c_str(), 25, &source), 0);
        ASSERT_EQ(two.Start((c.firstIsFull ? room : full).c_str(), 25, &source), 0);
        // The expected bits follow the recording that has the full disk, so one loop serves both
        // arrangements.
        const uint32_t fullBit =
            c.firstIsFull ? RECORD_STATUS_DISK_FULL_1 : RECORD_STATUS_DISK_FULL_2;
        const uint32_t fullFirstWrite =
            c.firstIsFull ? RECORD_STATUS_FIRST_WRITE_1 : RECORD_STATUS_FIRST_WRITE_2;
        const uint32_t roomFirstWrite =
            c.firstIsFull ? RECORD_STATUS_FIRST_WRITE_2 : RECORD_STATUS_FIRST_WRITE_1;
        uint32_t seen = 0;
        for (int i = 0; i < 150; ++i) {
            std::vector<uint8_t> frame(i == 0 ? c.firstPacket : c.laterPackets, uint8_t(i));
            // Marked as a key picture each time, so no packet is dropped for want of one and each
            // write is a real attempt.
            BorrowedPacket packet(kVideo, frame, true);
            uint32_t status =
                one.Write(packet.packet, kVideo, kAudio) | two.Write(packet.packet, kVideo, kAudio);
            seen |= status;
            // Every write of the full recording fails: one run, told with its first packet; the
            // other recording never.
            EXPECT_EQ(status & (RECORD_STATUS_DISK_FULL_1 | RECORD_STATUS_DISK_FULL_2),
                      i == 0 ? fullBit : 0u)
                << i;
            // The failure of one recording must not hold up the other, which begins with this same
            // packet.
            if (i == 0) {
                EXPECT_NE(status & roomFirstWrite, 0u);
            }
        }
        EXPECT_EQ(seen & fullFirstWrite, 0u);  // never together with the disk-full bit
        // The stop ends both; the one whose file could not be completed says so.
        EXPECT_EQ((c.firstIsFull ? one : two).Stop(), AVERROR(ENOSPC));
        EXPECT_EQ((c.firstIsFull ? two : one).Stop(), 0);
        EXPECT_EQ(one.Stop(), -1);
        // All 150 packets reached the file with room, although the other recording failed
        // throughout.
        EXPECT_EQ(ReadMediaFile(room).Of(kVideo).size(), 150u);
    }
}

struct LeadInCase {
    const char *name;
    // The sign carries the key flag and the absolute value the size in bytes: {100, -100} is an
    // ordinary picture followed by a key one.
    std::vector<int> sizes;  // the video packets handed over, each a picture; negative: a key one
    // Counted from the end of sizes. 0 means that the lead-in holds nothing, neither pictures nor
    // sound.
    size_t kept;             // how many of them a start then begins with
};

TEST(RecordingLeadIn, KeepsFromTheFirstKeyPictureForTwoPicturesWithinItsBound) {
    // Two pictures of about this size reach the bound together with their sound. At the bound the
    // sum is kBig + (kBig - 8) + 2 * 4 = 2 * kBig, which is kept; kBig - 7 makes it one byte more,
    // and everything is given up. This needs an even kMaxBytes, so that 2 * kBig is the bound
    // itself.
    constexpr int kBig = int(BasicCodec::CRecordingLeadIn::kMaxBytes / 2);
    const LeadInCase cases[] = {
        {"key picture first", {-100, 100}, 2},
        {"a picture ahead of the first key picture", {100, -100}, 1},
        {"a third picture", {-100, 100, 100}, 0},
        // Each picture comes with 4 bytes of sound.
        {"past the bound", {-kBig, kBig - 7}, 0},
        {"at the bound", {-kBig, kBig - 8}, 2},
        {"no key picture", {100, 100}, 0},
    };
    for (const LeadInCase &c : cases) {
        SCOPED_TRACE(c.name);
        BasicCodec::CRecordingLeadIn leadIn;
        leadIn.SetSource(Source(true, true));
        // Holds the fed bytes for the comparison below. Each picture is filled with its own
        // number, so a wrong one is noticed even at equal size.
        std::vector<std::vector<uint8_t>> bytes;
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            bytes.emplace_back(size_t(std::abs(c.sizes[i])), uint8_t(i));
            BorrowedPacket packet(kVideo, bytes.back(), c.sizes[i] < 0);
            leadIn.Add(packet.packet, true);
            // Sound is kept after the key picture, not before it.
            const std::vector<uint8_t> pcm(4, 0);
            BorrowedPacket sound(kAudio, pcm);
            leadIn.Add(sound.packet, false);
            // Called after the picture and its sound, once per picture. The third call is what
            // empties the lead-in in the case with three pictures.
            leadIn.OnPicture();
        }
        size_t video = 0;
        for (const BasicCodec::PacketPtr &kept : leadIn.Packets()) {
            if (kept->stream_index != kVideo)
                continue;
            // The bytes of the packet are the lead-in's own: the borrowed ones go.
            ASSERT_LT(video, c.kept);
            // The kept pictures are the last ones fed. For {100, -100} with one kept, the index is
            // 2 - 1 + 0 = 1, the key picture.
            const std::vector<uint8_t> &fed = bytes[c.sizes.size() - c.kept + video];
            EXPECT_EQ(std::vector<uint8_t>(kept->data, kept->data + kept->size), fed);
            ++video;
        }
        EXPECT_EQ(video, c.kept);
        // One sound packet for each kept picture. Sound that came with a picture ahead of the key
        // one would make this number larger.
        EXPECT_EQ(leadIn.Packets().size(), 2 * c.kept);
        // A new input, or a seek, keeps again from its next key picture.
        leadIn.Reset();
        EXPECT_TRUE(leadIn.Packets().empty());
        std::vector<uint8_t> key(10, 1);
        BorrowedPacket packet(kVideo, key, true);
        // SetSource is not called again after Reset. The key picture is kept even in the cases
        // where the lead-in had been given up before.
        leadIn.Add(packet.packet, true);
        EXPECT_EQ(leadIn.Packets().size(), 1u);
    }
}

}  // namespace
