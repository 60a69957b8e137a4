/*
 * Drives CDecoder through opening, decoding, draining and flushing, and compares MD5s of its
 * pictures with reference lists for the same fixture streams. The decoding tests build a context
 * from the stream's parameters, open a decoder on it, pass in the packets one by one and then
 * drain, because pictures held back for reordering come out only at the end. One frame object
 * serves a whole stream, so each picture must be hashed or referenced before the next call. The
 * H.265 parameter-set tests decode nothing: they feed short hand-made units to a small subclass
 * and look at the bytes it has gathered.
 */
#include <gtest/gtest.h>

#include <vector>

#include "StreamDecoderFixtures.h"
#include "codec/Decoder.h"
#include "codec/ExternDecoderH265.h"
#include "tests/codec/Picture420Oracle.h"

using BasicCodec::CDecoder;
using BasicCodec::FramePtr;
using BasicCodec::PacketPtr;
using stream_decoder_test::Bytes;
using stream_decoder_test::Cat;
using stream_decoder_test::ContextPtr;
using stream_decoder_test::DecodeFixture;
using stream_decoder_test::DecodeResult;
using stream_decoder_test::DemuxedStream;
using stream_decoder_test::DrainInto;
using stream_decoder_test::ExpectPicturesMatch;
using stream_decoder_test::FixturePath;
using stream_decoder_test::MakeContext;
using stream_decoder_test::MakePacket;
using stream_decoder_test::PictureMd5;
using stream_decoder_test::ReadAccessUnits;
using stream_decoder_test::ReadFrameMd5;

namespace {

// A refused codec must leave the context unopened, so both the return value and FFmpeg's own open
// state are checked.
TEST(DecoderTest, OpensOnlyTheFfmpegDecodersOfThisSystem) {
    struct Case {
        AVCodecID codec;
        int result;
    };
    const Case cases[] = {
        {AV_CODEC_ID_H264, 1},        {AV_CODEC_ID_HEVC, 1},   {AV_CODEC_ID_MJPEG, 1},
        {AV_CODEC_ID_AAC, 1},         {AV_CODEC_ID_MPEG4, -1}, {AV_CODEC_ID_PCM_S16LE, -1},
        {AV_CODEC_ID_ADPCM_G726, -1}, {AV_CODEC_ID_MP3, -1},   {AV_CODEC_ID_NONE, -1},
    };
    for (const Case &c : cases) {
        ContextPtr context = MakeContext(c.codec);
        CDecoder decoder;
        EXPECT_EQ(decoder.Open(context.get()), c.result) << avcodec_get_name(c.codec);
        EXPECT_EQ(avcodec_is_open(context.get()) != 0, c.result == 1) << avcodec_get_name(c.codec);
        // The decoder keeps the context pointer even when Open returned -1. Close then succeeds in
        // that state too and clears the pointer.
        EXPECT_EQ(decoder.GetContext(), context.get());
        // FFmpeg runs no threads of its own.
        if (c.result == 1) {
            EXPECT_EQ(context->thread_count, 1);
        }
        EXPECT_EQ(decoder.Close(), 0);
        EXPECT_EQ(decoder.GetContext(), nullptr);
    }
    CDecoder decoder;
    EXPECT_EQ(decoder.Open(nullptr), -1);
}

TEST(DecoderTest, PicturesMatchFfmpeg) {
    for (const char *name : {"h264_320x240.h264", "mjpeg_420.mjpeg"}) {
        SCOPED_TRACE(name);
        const DecodeResult result = DecodeFixture(name);
        EXPECT_EQ(result.openResult, 1);
        ExpectPicturesMatch(result.md5s, ReadFrameMd5(name));
    }
}

// Pictures that FFmpeg decodes in other 8-bit layouts come out as 4:2:0, every one of them and
// in FFmpeg's order, equal to FFmpeg's decoding made 4:2:0 (Picture420Oracle.h); full-range
// ones as YUVJ420P. Deeper samples keep FFmpeg's format, which no frame record takes.
TEST(DecoderTest, OtherLayoutsComeOutAs420) {
    // The first format is the one FFmpeg decodes to, the second the one CDecoder must hand out.
    // They are equal only for the 10-bit stream.
    struct Case {
        const char *name;
        AVPixelFormat decoded;
        AVPixelFormat delivered;
    };
    const Case cases[] = {
        {"mjpeg_422.mjpeg", AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUVJ420P},
        {"mjpeg_422_odd.mjpeg", AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUVJ420P},
        {"h264_422_odd.h264", AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV420P},
        {"h265_422.hevc", AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV420P},
        {"mjpeg_444.mjpeg", AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_YUVJ420P},
        {"h264_444.h264", AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV420P},
        {"mjpeg_440_odd.mjpeg", AV_PIX_FMT_YUVJ440P, AV_PIX_FMT_YUVJ420P},
        {"mjpeg_411.mjpeg", AV_PIX_FMT_YUVJ411P, AV_PIX_FMT_YUVJ420P},
        {"mjpeg_grey.mjpeg", AV_PIX_FMT_GRAY8, AV_PIX_FMT_YUVJ420P},
        {"h264_10bit.h264", AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUV420P10LE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const picture420_oracle::Expected expected =
            picture420_oracle::Expected420(FixturePath(c.name), nullptr, FF_IDCT_SIMPLE);
        // Proves that the fixture really has the layout under test; a stream that was 4:2:0
        // already would pass without any conversion.
        ASSERT_EQ(expected.decodedFormat, c.decoded);
        // Several pictures are needed, or holding on to the first one would prove nothing about
        // later writes.
        ASSERT_GE(expected.md5s.size(), 5u);

        DemuxedStream stream = ReadAccessUnits(c.name);
        ContextPtr context = MakeContext(stream.parameters);
        CDecoder decoder;
        ASSERT_EQ(decoder.Open(context.get()), 1);
        FramePtr frame(av_frame_alloc());
        // A reference to the first picture, held while the later ones are decoded: they must
        // not be written into its buffer.
        FramePtr first(av_frame_alloc());
        std::vector<std::string> md5s;
        // Shared by the decode and drain loops. A picture in the wrong format fails the
        // expectation and is not hashed, so the list also comes out short.
        auto take = [&] {
            EXPECT_EQ(frame->format, c.delivered);
            if (frame->format == c.delivered)
                md5s.push_back(picture420_oracle::Md5Of420(frame->data, frame->linesize,
                                                           frame->width, frame->height));
            // av_frame_ref shares the buffer instead of copying it, which is what lets a later
            // overwrite show. The buf check keeps a second reference from going into the same
            // frame if a later picture is left out and the count stays at 1.
            if (md5s.size() == 1 && !first->buf[0])
                ASSERT_EQ(av_frame_ref(first.get(), frame.get()), 0);
        };
        for (PacketPtr &packet : stream.packets) {
            int got = 0;
            // The whole packet counts as used even when no picture comes out of it yet.
            EXPECT_EQ(decoder.Decode(packet.get(), frame.get(), &got), packet->size);
            if (got)
                take();
        }
        // Starts at 1 only to enter the loop. Each Drain gives at most one picture, and the first
        // call without one ends the loop, still returning 0.
        for (int got = 1; got;) {
            EXPECT_EQ(decoder.Drain(frame.get(), &got), 0);
            if (got)
                take();
        }
        // For 10-bit samples only the number of pictures is compared, not their digests.
        if (c.delivered == AV_PIX_FMT_YUV420P10LE) {
            EXPECT_EQ(md5s.size(), expected.md5s.size());
        } else {
            ExpectPicturesMatch(md5s, expected.md5s);
            ASSERT_FALSE(md5s.empty());
            // Hashed again after the last drain: a changed digest means that a later picture was
            // written into the buffer still referenced here.
            EXPECT_EQ(picture420_oracle::Md5Of420(first->data, first->linesize, first->width,
                                                  first->height),
                      md5s[0]);
        }
    }
}

TEST(DecoderTest, DecodeWithoutContextGivesNothing) {
    CDecoder decoder;
    PacketPtr packet = MakePacket({0, 0, 1, 0x65});
    FramePtr frame(av_frame_alloc());
    // Set to a nonzero value so that the 0 below shows that Decode writes it even when it has
    // nothing to work with. The return is 0 here, not the -1 that an empty packet gets.
    int got = 7;
    EXPECT_EQ(decoder.Decode(packet.get(), frame.get(), &got), 0);
    EXPECT_EQ(got, 0);
}

// An empty packet is refused instead of draining the decoder, and host flag bits other than the
// key-frame bit (4 would be FFmpeg's discard flag) do not reach it; the packet keeps its flags.
TEST(DecoderTest, EmptyPacketsAndForeignFlagsDoNotStopDecoding) {
    DemuxedStream stream = ReadAccessUnits("h264_320x240.h264");
    ContextPtr context = MakeContext(stream.parameters);
    CDecoder decoder;
    ASSERT_EQ(decoder.Open(context.get()), 1);
    FramePtr frame(av_frame_alloc());
    std::vector<std::string> md5s;
    PacketPtr empty(av_packet_alloc());
    for (PacketPtr &packet : stream.packets) {
        int got = 5;
        // Sent before every real packet. FFmpeg takes an empty packet as the end of the stream and
        // refuses further input until flushed, so passing one on would make the next Decode fail.
        EXPECT_EQ(decoder.Decode(empty.get(), frame.get(), &got), -1);
        EXPECT_EQ(got, 0);
        // A key packet carries 0x1005 and any other 0x1004. If the discard bit reached FFmpeg, the
        // picture would be decoded but not given out, and the MD5 list would come out short.
        const int flags = (packet->flags & AV_PKT_FLAG_KEY) | AV_PKT_FLAG_DISCARD | 0x1000;
        packet->flags = flags;
        const int used = decoder.Decode(packet.get(), frame.get(), &got);
        EXPECT_EQ(used, packet->size);
        EXPECT_EQ(packet->flags, flags);
        if (got)
            md5s.push_back(PictureMd5(frame.get()));
    }
    DrainInto(decoder, frame.get(), md5s);
    ExpectPicturesMatch(md5s, ReadFrameMd5("h264_320x240.h264"));
}

// Opening AAC succeeds, but decoding it reports 0 bytes used, clears the picture flag and leaves
// the frame without data.
TEST(DecoderTest, FfmpegSoundGivesSuccessAndNothing) {
    ContextPtr context = MakeContext(AV_CODEC_ID_AAC);
    CDecoder decoder;
    ASSERT_EQ(decoder.Open(context.get()), 1);
    // One ADTS frame header with a little payload.
    PacketPtr packet = MakePacket({0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC, 0x21, 0x00, 0x49, 0x90,
                                   0x02, 0x19, 0x00, 0x23, 0x80});
    FramePtr frame(av_frame_alloc());
    int got = 1;
    EXPECT_EQ(decoder.Decode(packet.get(), frame.get(), &got), 0);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(frame->data[0], nullptr);
}

// Parameter-set collection on hand-made H.265 packets (start codes and NAL headers only).
class CollectingDecoder : public CDecoder {
public:
    // The packet lives only for this call, so what Buffer returns later cannot depend on the
    // packet's memory.
    bool Collect(const std::vector<uint8_t> &bytes) {
        PacketPtr packet = MakePacket(bytes);
        return CollectParameterSets(packet.get());
    }
    // Copies the gathered bytes, so a result stays valid across later Collect calls. A null
    // pointer counts as an empty buffer.
    std::vector<uint8_t> Buffer() {
        int size = 0;
        uint8_t *data = GetParameterSets(&size);
        return data ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>();
    }
};

// The digit in each name is the length of the start code. The unit type is (first header byte >>
// 1) & 0x3F: 0x40 gives 32 for a VPS, 0x42 gives 33 for an SPS, 0x44 gives 34 for a PPS.
const Bytes kVps4 = {0, 0, 0, 1, 0x40, 0x01, 0x0C, 0x01, 0xFF};
const Bytes kVps3 = {0, 0, 1, 0x40, 0x01, 0x0C, 0x07};
const Bytes kSps3 = {0, 0, 1, 0x42, 0x01, 0x01, 0x21};
const Bytes kSps4 = {0, 0, 0, 1, 0x42, 0x01, 0x01, 0x60};
const Bytes kPps3 = {0, 0, 1, 0x44, 0x01, 0xC1, 0x72};
const Bytes kSei3 = {0, 0, 1, 0x4E, 0x01, 0x05, 0x11};
// Type 19, 0x26 >> 1, an IDR picture that may have leading pictures. This is the unit that
// completes a set in these tests.
const Bytes kIdr3 = {0, 0, 1, 0x26, 0x01, 0xAF, 0x13};
const Bytes kIdr4 = {0, 0, 0, 1, 0x26, 0x01, 0xAF, 0x13};
const Bytes kAud3 = {0, 0, 1, 0x46, 0x01, 0x50};
const Bytes kTrail3 = {0, 0, 1, 0x02, 0x01, 0xD0, 0x09};
// Type 20, 0x28 >> 1, an IDR picture without leading pictures. It does not complete a set, even
// behind a VPS, SPS and PPS.
const Bytes kIdrNLp3 = {0, 0, 1, 0x28, 0x01, 0xAF, 0x13};

TEST(DecoderTest, CollectsACompleteSetFromOnePacket) {
    struct Case {
        const char *what;
        Bytes packet;
        Bytes collected;
    };
    const Case cases[] = {
        {"four-byte start codes", Cat({kVps4, kSps4, kPps3, kSei3, kIdr4}),
         Cat({kVps4, kSps4, kPps3, kSei3, kIdr4})},
        // With three-byte start codes every unit keeps its last byte.
        {"three-byte start codes", Cat({kVps3, kSps3, kPps3, kSei3, kIdr3}),
         Cat({kVps3, kSps3, kPps3, kSei3, kIdr3})},
        {"other units are left out", Cat({kAud3, kVps3, kSps3, kPps3, kIdr3, kTrail3}),
         Cat({kVps3, kSps3, kPps3, kIdr3})},
        {"a SEI ahead of the VPS is left out", Cat({kSei3, kVps4, kSps3, kPps3, kIdr3}),
         Cat({kVps4, kSps3, kPps3, kIdr3})},
    };
    for (const Case &c : cases) {
        // A new decoder for each case, since gathered bytes carry over from one packet to the
        // next.
        CollectingDecoder decoder;
        EXPECT_TRUE(decoder.Collect(c.packet)) << c.what;
        EXPECT_EQ(decoder.Buffer(), c.collected) << c.what;
    }
}

TEST(DecoderTest, CollectingStartsOverAtAnIncompleteKeyPicture) {
    CollectingDecoder decoder;
    // Without a key picture the set is unfinished: the result is false, but the bytes stay for the
    // next packet.
    EXPECT_FALSE(decoder.Collect(Cat({kVps3, kSps3})));
    EXPECT_EQ(decoder.Buffer(), Cat({kVps3, kSps3}));
    // Parameter sets may come in packets of their own.
    EXPECT_TRUE(decoder.Collect(Cat({kSps4, kPps3, kIdr3})));
    // The second SPS is appended behind the first instead of replacing it, and start codes keep
    // their own lengths.
    EXPECT_EQ(decoder.Buffer(), Cat({kVps3, kSps3, kSps4, kPps3, kIdr3}));
    CollectingDecoder fresh;
    // The key picture arrives with no VPS gathered, so the set is refused and nothing is kept.
    EXPECT_FALSE(fresh.Collect(Cat({kSps3, kPps3, kIdr3})));
    EXPECT_TRUE(fresh.Buffer().empty());
    EXPECT_FALSE(fresh.Collect(Cat({kVps3, kSps3, kPps3, kIdrNLp3})));
    EXPECT_TRUE(fresh.Collect(Cat({kVps4, kSps3, kPps3, kIdr3})));
    // The three sets from the refused packet are still in front, without its type 20 picture; the
    // complete set follows them.
    EXPECT_EQ(fresh.Buffer(), Cat({kVps3, kSps3, kPps3, kVps4, kSps3, kPps3, kIdr3}));
    // A set that does not begin with a VPS cannot seed a decoder.
    CollectingDecoder spsFirst;
    // Unlike a SEI ahead of the VPS, which is merely skipped, an SPS ahead of it spoils the whole
    // set, and the buffer ends up empty.
    EXPECT_FALSE(spsFirst.Collect(Cat({kSps3, kVps3, kPps3, kIdr3})));
    EXPECT_TRUE(spsFirst.Buffer().empty());
    // Truncated units and stray bytes are harmless.
    CollectingDecoder odd;
    // In turn: a start code with no unit, a unit cut after one of its two header bytes, and header
    // bytes with no start code before them.
    EXPECT_FALSE(odd.Collect({0, 0, 1}));
    EXPECT_FALSE(odd.Collect({0, 0, 0, 1, 0x40}));
    EXPECT_FALSE(odd.Collect({0x40, 0x01, 0, 0, 0}));
}

// A drained decoder ends its stream; once flushed (as a seek after the end of a file does) it
// decodes the whole stream again, to its last picture.
TEST(DecoderTest, DrainedDecoderDecodesAgainAfterFlush) {
    struct Case {
        const char *fixture;
        bool library;
    };
    for (const Case &c : {Case{"h264_320x240.h264", false}, Case{"h265_426x240.hevc", true}}) {
        SCOPED_TRACE(c.fixture);
        DemuxedStream stream = ReadAccessUnits(c.fixture);
        ContextPtr context = MakeContext(stream.parameters);
        std::unique_ptr<CDecoder> decoder;
        if (c.library) {
            auto library = std::make_unique<BasicCodec::CExternDecoderH265>();
            // Open of this class reports success as 0, where CDecoder reports 1. The pointer keeps
            // its derived type until SetWaitingForVps has been called, and only then moves into
            // the base pointer.
            ASSERT_EQ(library->Open(context.get()), 0);
            library->SetWaitingForVps(false);
            decoder = std::move(library);
        } else {
            decoder = std::make_unique<CDecoder>();
            ASSERT_EQ(decoder->Open(context.get()), 1);
        }
        FramePtr frame(av_frame_alloc());
        const std::vector<std::string> expected = ReadFrameMd5(c.fixture);
        // Both rounds use the same open decoder and the same packets, so the second passes only if
        // the flush at the end of the first cleared the ended state.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            std::vector<std::string> md5s;
            for (PacketPtr &packet : stream.packets) {
                int got = 0;
                decoder->Decode(packet.get(), frame.get(), &got);
                if (got)
                    md5s.push_back(PictureMd5(frame.get()));
            }
            // Makes sure that the drain has work to do; if every picture had already come out, the
            // test would not show that held ones are delivered.
            ASSERT_LT(md5s.size(), expected.size());  // B-frames: some pictures are still held
            DrainInto(*decoder, frame.get(), md5s);
            ExpectPicturesMatch(md5s, expected);
            int got = 1;
            EXPECT_EQ(decoder->Drain(frame.get(), &got), 0);  // nothing more
            EXPECT_EQ(got, 0);
            // After a drain FFmpeg answers new packets with end of file until its buffers are
            // flushed, so without this call round 1 would get no pictures from the FFmpeg decoder.
            decoder->Flush();
        }
    }
}

}  // namespace
