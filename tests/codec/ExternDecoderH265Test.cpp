// H.265 through the HEVC decoder library: the hand-over from FFmpeg's decoder (pictures checked
// against FFmpeg's framemd5), the records the library is given (with the scripted fake), the
// empty-VPS fix-up, the wait for a VPS, and the FFmpeg-backed library on its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "StreamDecoderFixtures.h"
#include "codec/ExternDecoderH265.h"
#include "platform/Izv265Decoder.h"
#include "platform/testing/Izv265dFake.h"

using BasicCodec::CExternDecoderH265;
using BasicCodec::FramePtr;
using BasicCodec::PacketPtr;
using stream_decoder_test::Bytes;
using stream_decoder_test::Cat;
using stream_decoder_test::ContextPtr;
using stream_decoder_test::DecodeFixture;
using stream_decoder_test::DecodePackets;
using stream_decoder_test::DecodeResult;
using stream_decoder_test::DemuxedStream;
using stream_decoder_test::DrainInto;
using stream_decoder_test::ExpectPicturesMatch;
using stream_decoder_test::MakeContext;
using stream_decoder_test::MakePacket;
using stream_decoder_test::PictureMd5;
using stream_decoder_test::ReadAccessUnits;
using stream_decoder_test::ReadFrameMd5;

namespace {

// Streams that begin with an IDR_W_RADL are handed over; the others (IDR_N_LP, then CRA) stay
// with FFmpeg. Either way every picture is FFmpeg's own decoding.
TEST(ExternDecoderH265Test, PicturesMatchFfmpegAcrossTheHandOver) {
    struct Case {
        const char *name;
        bool handedOver;
    };
    for (const Case &c : {Case{"h265_426x240_radl.hevc", true}, Case{"h265_1080_wpp.hevc", true},
                          Case{"h265_1080_nowpp.hevc", true}, Case{"h265_426x240.hevc", false}}) {
        SCOPED_TRACE(c.name);
        const DecodeResult result = DecodeFixture(c.name);
        EXPECT_EQ(result.handedOver, c.handedOver);
        ExpectPicturesMatch(result.md5s, ReadFrameMd5(c.name));
    }
}

// The library is seeded with the parameter sets and key picture and with every packet FFmpeg
// decoded up to its first picture; it then gets each later packet once.
TEST(ExternDecoderH265Test, LibraryGetsEveryPacketOnce) {
    qk::Izv265dFake fake;
    const DecodeResult result = DecodeFixture("h265_426x240_radl.hevc");
    ASSERT_TRUE(result.handedOver);
    DemuxedStream stream = ReadAccessUnits("h265_426x240_radl.hevc");
    auto bytesOf = [&](size_t i) {
        return Bytes(stream.packets[i]->data, stream.packets[i]->data + stream.packets[i]->size);
    };
    auto inputs = fake.Inputs();
    // The end of the stream comes last, without bytes.
    ASSERT_GE(inputs.size(), 3u);
    EXPECT_EQ(inputs.back().endOfStream, 1u);
    EXPECT_EQ(inputs.back().length, 0);
    inputs.pop_back();
    for (const auto &input : inputs)
        EXPECT_EQ(input.endOfStream, 0u);
    // FFmpeg's first picture came with packet `first`.
    const size_t first = stream.packets.size() - inputs.size();
    ASSERT_GE(first, 1u) << "the stream should reorder pictures";
    Bytes seed;
    for (size_t i = 0; i <= first; ++i) {
        const Bytes packet = bytesOf(i);
        seed.insert(seed.end(), packet.begin(), packet.end());
    }
    EXPECT_EQ(inputs[0].bytes, seed);
    for (size_t i = 1; i < inputs.size(); ++i)
        EXPECT_EQ(inputs[i].bytes, bytesOf(first + i)) << i;
    // With no picture from the library, only FFmpeg's first one is delivered.
    EXPECT_EQ(result.md5s.size(), 1u);
}

TEST(ExternDecoderH265Test, FailingCreateKeepsFfmpegAndSaysSo) {
    qk::Izv265dFake fake;
    fake.createResult = -1;
    testing::internal::CaptureStderr();
    const DecodeResult result = DecodeFixture("h265_426x240_radl.hevc");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to create decoder.\n");
    EXPECT_FALSE(result.handedOver);
    EXPECT_EQ(fake.InitRecords().size(), 1u);
    EXPECT_EQ(fake.LiveHandles(), 0);
    ExpectPicturesMatch(result.md5s, ReadFrameMd5("h265_426x240_radl.hevc"));
}

TEST(ExternDecoderH265Test, InitRecordFollowsThePictureSize) {
    struct Case {
        int width, height;
        int maxWidth, maxHeight, threadType;
    };
    qk::Izv265dFake fake;
    for (const Case &c :
         {Case{0, 0, 3850, 3850, 1}, Case{704, 576, 704, 576, 0}, Case{1920, 1080, 1920, 1080, 1},
          Case{999, 999, 999, 999, 0}, Case{1000, 576, 1000, 576, 1}}) {
        ContextPtr context = MakeContext(AV_CODEC_ID_HEVC, c.width, c.height);
        {
            CExternDecoderH265 decoder;
            ASSERT_EQ(decoder.Open(context.get()), 0);
            EXPECT_EQ(decoder.GetContext(), context.get());
        }
        const IZV265D_INIT_PARAM init = fake.InitRecords().back();
        EXPECT_EQ(init.iMaxWidth, c.maxWidth) << c.width << "x" << c.height;
        EXPECT_EQ(init.iMaxHeight, c.maxHeight) << c.width << "x" << c.height;
        EXPECT_EQ(init.eThreadType, c.threadType) << c.width << "x" << c.height;
        EXPECT_EQ(init.iMaxRefNum, 4);
        EXPECT_EQ(init.eOutputOrder, 0);
        EXPECT_EQ(init.MallocFxn, &CExternDecoderH265::MallocProc);
        EXPECT_EQ(init.FreeFxn, &CExternDecoderH265::FreeProc);
        EXPECT_EQ(init.LogFxn, &CExternDecoderH265::LogProc);
    }
    // The user value counts the library decoders made.
    const auto records = fake.InitRecords();
    for (size_t i = 1; i < records.size(); ++i)
        EXPECT_EQ(records[i].userValue, records[i - 1].userValue + 1);
    EXPECT_EQ(fake.LiveHandles(), 0);
}

struct FakeDecoder {
    qk::Izv265dFake fake;
    ContextPtr context = MakeContext(AV_CODEC_ID_HEVC, 64, 48);
    CExternDecoderH265 decoder;
    FramePtr frame{av_frame_alloc()};
    FakeDecoder() { EXPECT_EQ(decoder.Open(context.get()), 0); }
    int Decode(AVPacket *packet) {
        int got = 9;
        EXPECT_EQ(decoder.Decode(packet, frame.get(), &got), 0);
        return got;
    }
};

TEST(ExternDecoderH265Test, EmptyVpsIsSkippedInAWritableCopy) {
    const Bytes emptyVps = {0, 0, 0, 1, 0x40, 0x01};
    const Bytes tail = {0x0C, 0x01, 0xFF, 0xFF};
    struct Case {
        Bytes packet;
        size_t skipped;
    };
    const Case cases[] = {
        {Cat({emptyVps, {0, 0, 1, 0x40, 0x01}, tail}), 5},
        {Cat({emptyVps, {0, 0, 1, 0x4E, 0x01}, tail}), 5},
        {Cat({emptyVps, {0, 0, 1, 0x40, 0x01}}), 5},        // 11 bytes
        {Cat({emptyVps, {0, 0, 1, 0x40}}), 0},              // 10 bytes
        {Cat({emptyVps, {0, 0, 1, 0x42, 0x01}, tail}), 0},  // an SPS follows
        {Cat({{0, 0, 1, 0x40, 0x01}, tail}), 0},
    };
    for (const Case &c : cases) {
        FakeDecoder d;
        // A unit other than a VPS after the skipped one would be dropped while waiting.
        d.decoder.SetWaitingForVps(false);
        PacketPtr packet = MakePacket(c.packet);
        // A second reference (a recording's, say) must not see the change.
        PacketPtr other(av_packet_alloc());
        ASSERT_EQ(av_packet_ref(other.get(), packet.get()), 0);
        EXPECT_EQ(d.Decode(packet.get()), 0);
        const auto inputs = d.fake.Inputs();
        ASSERT_EQ(inputs.size(), 1u);
        Bytes expected(c.packet.begin() + c.skipped, c.packet.end());
        if (c.skipped)
            expected[0] = 0;  // four-byte start code of the second unit
        EXPECT_EQ(inputs[0].bytes, expected);
        EXPECT_EQ(inputs[0].length, static_cast<int32_t>(c.packet.size() - c.skipped));
        EXPECT_EQ(inputs[0].timeStamp, 0u);
        EXPECT_EQ(inputs[0].endOfStream, 0u);
        EXPECT_EQ(Bytes(other->data, other->data + other->size), c.packet);
        if (c.skipped) {
            EXPECT_EQ(packet->data[5], 0);  // the recordings recognise the changed packet
            EXPECT_EQ(Bytes(packet->data + 6, packet->data + packet->size),
                      Bytes(c.packet.begin() + 6, c.packet.end()));
        }
    }
}

TEST(ExternDecoderH265Test, WaitsForAVpsThenDeliversThePictures) {
    FakeDecoder d;
    d.fake.deliverPictures = true;
    PacketPtr sps = MakePacket({0, 0, 0, 1, 0x42, 0x01, 0x01});
    PacketPtr vps = MakePacket({0, 0, 1, 0x40, 0x01, 0x0C});
    EXPECT_EQ(d.Decode(sps.get()), 0);
    EXPECT_TRUE(d.fake.Inputs().empty());
    EXPECT_TRUE(d.decoder.WaitingForVps());
    EXPECT_EQ(d.Decode(vps.get()), 1);
    EXPECT_FALSE(d.decoder.WaitingForVps());
    EXPECT_EQ(d.frame->format, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(d.frame->width, 64);
    EXPECT_EQ(d.frame->height, 48);
    EXPECT_EQ(d.frame->linesize[0], 64);
    EXPECT_EQ(d.frame->linesize[1], 32);
    EXPECT_EQ(d.frame->linesize[2], 32);
    EXPECT_EQ(d.frame->data[1], d.frame->data[0] + 64 * 48);
    // The wait is over for good; the context takes the library's picture size.
    d.fake.pictureWidth = 80;
    EXPECT_EQ(d.Decode(sps.get()), 1);
    EXPECT_EQ(d.context->width, 80);
    EXPECT_EQ(d.fake.Inputs().size(), 2u);
    // No picture: a failing call, or a status other than 0.
    d.fake.decodeResult = -1;
    EXPECT_EQ(d.Decode(sps.get()), 0);
    d.fake.decodeResult = 0;
    d.fake.deliverPictures = false;
    EXPECT_EQ(d.Decode(sps.get()), 0);
    PacketPtr empty(av_packet_alloc());
    EXPECT_EQ(d.Decode(empty.get()), 0);
    EXPECT_EQ(d.fake.Inputs().size(), 4u);
}

// The FFmpeg-backed library on its own, as a raw H.265 file uses it (no wait for a VPS).
std::vector<std::string> DecodeWithLibrary(const std::string &name, int width, int height) {
    DemuxedStream stream = ReadAccessUnits(name);
    ContextPtr context = MakeContext(AV_CODEC_ID_HEVC, width, height);
    CExternDecoderH265 decoder;
    EXPECT_EQ(decoder.Open(context.get()), 0);
    decoder.SetWaitingForVps(false);
    FramePtr frame(av_frame_alloc());
    std::vector<std::string> md5s;
    for (PacketPtr &packet : stream.packets) {
        int got = 0;
        decoder.Decode(packet.get(), frame.get(), &got);
        if (got)
            md5s.push_back(PictureMd5(frame.get()));
    }
    DrainInto(decoder, frame.get(), md5s);
    return md5s;
}

TEST(ExternDecoderH265Test, LibraryDecodesWholeStreamsWithAndWithoutWorkers) {
    ExpectPicturesMatch(DecodeWithLibrary("h265_426x240.hevc", 426, 240),
                        ReadFrameMd5("h265_426x240.hevc"));
    // 1920x1080 lets the library use worker threads (FFmpeg's slice threads).
    ExpectPicturesMatch(DecodeWithLibrary("h265_1080_wpp.hevc", 1920, 1080),
                        ReadFrameMd5("h265_1080_wpp.hevc"));
}

struct CallbackLog {
    std::atomic<int> mallocs{0}, frees{0}, logs{0}, foreignUserValue{0};
};
CallbackLog g_log;
constexpr uintptr_t kUserValue = 0x5A5A;

void *CountingMalloc(uintptr_t user, uint32_t size) {
    if (user != kUserValue)
        ++g_log.foreignUserValue;
    ++g_log.mallocs;
    return malloc(size);
}
void CountingFree(uintptr_t user, void *pointer) {
    if (user != kUserValue)
        ++g_log.foreignUserValue;
    ++g_log.frees;
    free(pointer);
}
void CountingLog(uintptr_t user, int, const char *, ...) {
    if (user != kUserValue)
        ++g_log.foreignUserValue;
    ++g_log.logs;
}

// Decodes a fixture straight through the library's three operations; returns the pictures.
int DecodeThroughLibrary(const std::string &name, int maxWidth, int maxHeight, int *refused) {
    IZV265D_INIT_PARAM init{};
    init.userValue = kUserValue;
    init.iMaxWidth = maxWidth;
    init.iMaxHeight = maxHeight;
    init.iMaxRefNum = 4;
    init.MallocFxn = CountingMalloc;
    init.FreeFxn = CountingFree;
    init.LogFxn = CountingLog;
    IZV265D_HANDLE handle = nullptr;
    EXPECT_EQ(IZV265D_Create(&handle, &init), 0);
    DemuxedStream stream = ReadAccessUnits(name);
    int pictures = 0;
    const int logsBefore = g_log.logs;
    for (PacketPtr &packet : stream.packets) {
        IZV265D_INARGS in{};
        in.pStream = packet->data;
        in.iLength = packet->size;
        IZV265D_OUTARGS out{};
        out.status = -1;
        EXPECT_EQ(IZV265D_Decode(handle, &in, &out), 0);
        EXPECT_EQ(out.bytesConsumed, static_cast<uint32_t>(packet->size));
        if (out.status == 0) {
            ++pictures;
            EXPECT_GE(out.chromaStride * 2, out.width);
        }
    }
    *refused = g_log.logs - logsBefore;
    EXPECT_EQ(IZV265D_Delete(handle), 0);
    return pictures;
}

TEST(ExternDecoderH265Test, LibraryUsesTheCallbacksAndRefusesOtherPictures) {
    int refused = 0;
    EXPECT_GT(DecodeThroughLibrary("h265_426x240.hevc", 426, 240, &refused), 15);
    EXPECT_EQ(refused, 0);
    // 4:2:2 pictures, and pictures above the maximum size, are not delivered.
    EXPECT_EQ(DecodeThroughLibrary("h265_422.hevc", 128, 96, &refused), 0);
    EXPECT_GT(refused, 0);
    EXPECT_EQ(DecodeThroughLibrary("h265_426x240.hevc", 320, 240, &refused), 0);
    EXPECT_GT(refused, 0);
    EXPECT_GT(g_log.mallocs, 0);
    EXPECT_EQ(g_log.mallocs, g_log.frees);
    EXPECT_EQ(g_log.foreignUserValue, 0);
    // Bad records are refused.
    IZV265D_HANDLE handle = nullptr;
    EXPECT_NE(IZV265D_Create(&handle, nullptr), 0);
    IZV265D_INIT_PARAM zeroSize{};
    EXPECT_NE(IZV265D_Create(&handle, &zeroSize), 0);
    EXPECT_NE(IZV265D_Decode(nullptr, nullptr, nullptr), 0);
}

// A decoder stays with the library that made it when a test installs another.
TEST(ExternDecoderH265Test, DecoderKeepsItsLibrary) {
    DemuxedStream stream = ReadAccessUnits("h265_426x240.hevc");
    ContextPtr context = MakeContext(AV_CODEC_ID_HEVC, 426, 240);
    auto decoder = std::make_unique<CExternDecoderH265>();
    ASSERT_EQ(decoder->Open(context.get()), 0);
    qk::Izv265dFake fake;
    FramePtr frame(av_frame_alloc());
    int pictures = 0;
    for (PacketPtr &packet : stream.packets) {
        int got = 0;
        decoder->Decode(packet.get(), frame.get(), &got);
        pictures += got;
    }
    decoder.reset();
    EXPECT_GT(pictures, 15);
    EXPECT_TRUE(fake.Inputs().empty());
    EXPECT_EQ(fake.Deletes(), 0);
}

// Random and truncated bytes never crash the stream decoders, the hand-over or the library.
TEST(ExternDecoderH265Test, DamagedStreamsAreHarmless) {
    for (const char *name :
         {"h265_426x240_radl.hevc", "h265_426x240.hevc", "h264_320x240.h264", "mjpeg_420.mjpeg"}) {
        for (uint32_t seed : {1u, 2u, 3u}) {
            DemuxedStream stream = ReadAccessUnits(name);
            for (PacketPtr &packet : stream.packets) {
                seed = seed * 1103515245u + 12345u;
                // Keep the first start code now and then, so that damaged units get parsed.
                const int keep = (seed >> 8) % 2 ? 6 : 0;
                ASSERT_EQ(av_packet_make_writable(packet.get()), 0);
                av_shrink_packet(packet.get(), keep + static_cast<int>((packet->size - keep) *
                                                                       ((seed >> 4) % 5) / 4));
                for (int i = keep; i < packet->size; i += 1 + static_cast<int>(seed % 61)) {
                    seed = seed * 1103515245u + 12345u;
                    packet->data[i] = static_cast<uint8_t>(seed >> 16);
                }
            }
            DecodePackets(stream);
        }
    }
}

}  // namespace
