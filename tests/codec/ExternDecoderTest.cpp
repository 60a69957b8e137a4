// The sound decoders against spandsp's G.711 and G.726 coders and the system's own IMA ADPCM
// coder: what each packet gives, the running coder state and the bound of the sample buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <spandsp.h>

#include "StreamDecoderFixtures.h"
#include "codec/ExternDecoder.h"
#include "codec/ExternDecoderG726.h"
#include "codecs/speech/ImaAdpcm.h"

using BasicCodec::CExternDecoder;
using BasicCodec::CExternDecoderG726;
using BasicCodec::FramePtr;
using BasicCodec::PacketPtr;
using stream_decoder_test::Bytes;
using stream_decoder_test::ContextPtr;
using stream_decoder_test::MakeContext;
using stream_decoder_test::MakePacket;

namespace {

using Samples = std::vector<int16_t>;

// The standard fixes the sequence of mt19937, so a seed gives the same bytes on every run and a
// failure can be repeated.
Bytes RandomBytes(size_t n, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes(n);
    for (uint8_t &b : bytes)
        b = static_cast<uint8_t>(random());
    return bytes;
}

// Decodes one packet; returns the PCM the frame describes.
Samples DecodePcm(BasicCodec::CDecoder &decoder, const Bytes &bytes, int flags) {
    // The packet's flags carry the coding of its bytes, which is how the tests choose a decoder
    // path. Packets without a whole sample do not belong here, since a frame is expected.
    PacketPtr packet = MakePacket(bytes, flags);
    FramePtr frame(av_frame_alloc());
    int got = 0;
    EXPECT_EQ(decoder.Decode(packet.get(), frame.get(), &got), 0);
    EXPECT_EQ(got, 1);
    EXPECT_EQ(frame->format, AV_SAMPLE_FMT_S16);
    EXPECT_EQ(frame->linesize[0] % 2, 0);
    const auto *samples = reinterpret_cast<const int16_t *>(frame->data[0]);
    // linesize[0] counts bytes, hence the halving. The samples are copied out, so the results of
    // two packets can be held and joined.
    return Samples(samples, samples + frame->linesize[0] / 2);
}

Samples SpandspG711(const Bytes &codes, bool aLaw) {
    Samples samples;
    for (uint8_t code : codes)
        samples.push_back(aLaw ? alaw_to_linear(code) : ulaw_to_linear(code));
    return samples;
}

// Reads the bytes in the machine's own order and drops an odd last byte, as expected of 16-bit PCM
// that passes through.
Samples AsSamples(const Bytes &bytes) {
    Samples samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// The buffer limit in samples; the cases below that fill it exactly put it at 40960.
constexpr size_t kMaxSamples = CExternDecoder::kSampleBufferBytes / 2;

TEST(ExternDecoderTest, DecodesEachPacketByItsSubtype) {
    CExternDecoder decoder;
    ASSERT_EQ(decoder.Open(nullptr), 0);
    // G.711 gives one sample per byte, so an odd count of codes is fine: 321 bytes become 321
    // samples.
    const Bytes codes = RandomBytes(321, 1);
    EXPECT_EQ(DecodePcm(decoder, codes, 0x1100), SpandspG711(codes, true));
    EXPECT_EQ(DecodePcm(decoder, codes, 0x1101), SpandspG711(codes, false));
    // 0x1103 marks G.726, which this class does not decode; its bytes pass through like PCM.
    const Bytes pcm = RandomBytes(640, 2);
    // 16-bit PCM, and packets with the flags of a demuxer (0, key), come out unchanged.
    for (int flags : {0x1000, 0, AV_PKT_FLAG_KEY, 0x1103})
        EXPECT_EQ(DecodePcm(decoder, pcm, flags), AsSamples(pcm)) << flags;
    // A decoder made for a G.711 stream of a demuxer decodes every packet by the stream's coding.
    CExternDecoder aLaw(PACKET_SUBTYPE_G711A), muLaw(PACKET_SUBTYPE_G711U);
    // The coding given to the constructor wins over the flags: even 0x1101, which means mu-law
    // elsewhere, is decoded as A-law by the first decoder.
    for (int flags : {0, AV_PKT_FLAG_KEY, 0x1000, 0x1101}) {
        EXPECT_EQ(DecodePcm(aLaw, codes, flags), SpandspG711(codes, true)) << flags;
        EXPECT_EQ(DecodePcm(muLaw, codes, flags), SpandspG711(codes, false)) << flags;
    }
}

TEST(ExternDecoderTest, OnlyWholeSamplesComeOut) {
    // An empty packet, or 16-bit PCM of one byte, holds no whole sample: no frame. An odd PCM
    // length gives the whole samples and drops the last byte.
    struct Row {
        int flags;
        Bytes bytes;
        bool g726;
        int pcmBytes;  // -1: no frame
    };
    const Row rows[] = {
        {0x1100, {}, false, -1},
        {0x1101, {}, false, -1},
        {0x1102, {}, false, -1},
        {0x1000, {}, false, -1},
        {0, {}, false, -1},
        {0x1000, {7}, false, -1},
        {0x1000, {1, 2, 3}, false, 2},
        {0, {1, 2, 3, 4, 5}, false, 4},
        {0x1103, {}, true, -1},
        {0x1000, {9}, true, -1},
        {0x1000, {1, 2, 3}, true, 2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.flags << std::dec << " "
                                        << row.bytes.size() << (row.g726 ? " G.726" : ""));
        // Both classes are used through the base pointer, so a single loop covers the plain and
        // the G.726 decoder.
        std::unique_ptr<CExternDecoder> decoder =
            row.g726 ? std::make_unique<CExternDecoderG726>() : std::make_unique<CExternDecoder>();
        ASSERT_EQ(decoder->Open(nullptr), 0);
        PacketPtr packet = MakePacket(row.bytes, row.flags);
        FramePtr frame(av_frame_alloc());
        // Starts at 1, so a decoder without a frame must clear it; leaving it alone would fail the
        // row. Decode itself still returns 0.
        int got = 1;
        EXPECT_EQ(decoder->Decode(packet.get(), frame.get(), &got), 0);
        EXPECT_EQ(got, row.pcmBytes < 0 ? 0 : 1);
        if (row.pcmBytes >= 0) {
            EXPECT_EQ(frame->linesize[0], row.pcmBytes);
            EXPECT_EQ(frame->nb_samples, row.pcmBytes / 2);
            // Rows that expect bytes are all 16-bit PCM, so the output can be compared with the
            // input directly.
            EXPECT_EQ(std::memcmp(frame->data[0], row.bytes.data(), size_t(row.pcmBytes)), 0);
        }
    }
}

TEST(ExternDecoderTest, ImaAdpcmStateRunsOnFromPacketToPacket) {
    CExternDecoder decoder;
    ASSERT_EQ(decoder.Open(nullptr), 0);
    ASSERT_EQ(decoder.Open(nullptr), 0);  // a second Open keeps the state
    const Bytes codes = RandomBytes(300, 3);
    // A byte holds two 4-bit codes, so 300 bytes give 600 samples.
    Samples expected(codes.size() * 2);
    // The reference decodes all the bytes in one call from a zeroed state.
    ImaAdpcmState state{};
    ASSERT_EQ(ImaAdpcmDecode(expected.data(), codes.data(), static_cast<int>(codes.size()), &state),
              600);
    // The first 100 bytes give 200 samples. If the state started afresh with the second packet,
    // the samples from index 200 on would differ from the reference.
    Samples got = DecodePcm(decoder, Bytes(codes.begin(), codes.begin() + 100), 0x1102);
    const Samples rest = DecodePcm(decoder, Bytes(codes.begin() + 100, codes.end()), 0x1102);
    EXPECT_EQ(got.size(), 200u);
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(got, expected);
}

TEST(ExternDecoderTest, NeverWritesPastTheSampleBuffer) {
    CExternDecoder decoder;
    ASSERT_EQ(decoder.Open(nullptr), 0);
    struct Case {
        int flags;
        size_t bytes;
    };
    // The first four sizes overfill the buffer and the last three fill it exactly: 40960 G.711
    // codes, 20480 ADPCM bytes of two samples each, or 81920 bytes of PCM. All must give the same
    // count.
    for (const Case &c :
         {Case{0x1100, 50000}, Case{0x1101, 40961}, Case{0x1102, 30000}, Case{0x1000, 100001},
          Case{0x1100, 40960}, Case{0x1102, 20480}, Case{0x1000, 81920}}) {
        const Bytes codes = RandomBytes(c.bytes, 4);
        const Samples got = DecodePcm(decoder, codes, c.flags);
        EXPECT_EQ(got.size(), kMaxSamples) << c.flags << " " << c.bytes;
        // The count alone would not show which part was kept; this checks that it is the front of
        // the packet.
        if (c.flags == 0x1100) {
            EXPECT_EQ(got, SpandspG711(Bytes(codes.begin(), codes.begin() + kMaxSamples), true));
        }
    }
}

struct SpandspG726Free {
    void operator()(g726_state_t *state) const { g726_free(state); }
};

Samples SpandspG726(const Bytes &codes, int bitRate) {
    // With a null first argument spandsp allocates the state itself, which is why it needs the
    // deleter above.
    std::unique_ptr<g726_state_t, SpandspG726Free> state(
        g726_init(nullptr, bitRate, G726_ENCODING_LINEAR, G726_PACKING_LEFT));
    // Sized for the shortest code, 2 bits, or four samples a byte: 400 bytes get room for 1608.
    // The count returned by the decoder then trims it; at 5 bits a code those bytes give 640.
    Samples samples(codes.size() * 8 / 2 + 8);
    samples.resize(
        g726_decode(state.get(), samples.data(), codes.data(), static_cast<int>(codes.size())));
    return samples;
}

TEST(ExternDecoderTest, G726RateFollowsTheBitRate) {
    struct Case {
        int64_t declared;
        int decoded;
    };
    const Bytes codes = RandomBytes(400, 5);
    // A rate other than the four of G.726, such as 0 or 64000, falls back to 16000.
    for (const Case &c : {Case{16000, 16000}, Case{24000, 24000}, Case{32000, 32000},
                          Case{40000, 40000}, Case{0, 16000}, Case{64000, 16000}}) {
        ContextPtr context = MakeContext(AV_CODEC_ID_ADPCM_G726);
        // Must be set before Open, the only call that is handed the context.
        context->bit_rate = c.declared;
        CExternDecoderG726 decoder;
        ASSERT_EQ(decoder.Open(context.get()), 0);
        // Split at an odd place: leftover bits carry over to the next packet.
        Samples got = DecodePcm(decoder, Bytes(codes.begin(), codes.begin() + 131), 0x1103);
        // 131 bytes are 1048 bits. At 24000 that is 349 codes of 3 bits and one bit over, at 40000
        // it is 209 codes of 5 bits and three over; losing them would shift every later code.
        const Samples rest = DecodePcm(decoder, Bytes(codes.begin() + 131, codes.end()), 0x1103);
        got.insert(got.end(), rest.begin(), rest.end());
        EXPECT_EQ(got, SpandspG726(codes, c.decoded)) << c.declared;
    }
}

TEST(ExternDecoderTest, G726PassesOtherCodingsAndStaysInsideTheBuffer) {
    CExternDecoderG726 decoder;
    // Without a context the rate is 16 kbit/s, which the sizes below rely on.
    ASSERT_EQ(decoder.Open(nullptr), 0);
    const Bytes pcm = RandomBytes(320, 6);
    EXPECT_EQ(DecodePcm(decoder, pcm, 0x1000), AsSamples(pcm));
    // A-law bytes are not G.726's to decode: they pass unchanged.
    EXPECT_EQ(DecodePcm(decoder, pcm, 0x1100), AsSamples(pcm));
    // 16 kbit/s: 10240 bytes fill the buffer; more is dropped.
    const Bytes codes = RandomBytes(20000, 7);
    // 20000 bytes would be 80000 samples at four a byte; 10240 bytes already make 40960.
    const Samples got = DecodePcm(decoder, codes, 0x1103);
    ASSERT_EQ(got.size(), kMaxSamples);
    // G.726 adapts as it decodes, so the comparison needs a decoder with no codes behind it. The
    // match also shows that the PCM and A-law packets above left the first decoder's state alone.
    CExternDecoderG726 fresh;
    ASSERT_EQ(fresh.Open(nullptr), 0);
    EXPECT_EQ(got, DecodePcm(fresh, Bytes(codes.begin(), codes.begin() + 10240), 0x1103));
    // 40 kbit/s: 25600 bytes fill it.
    ContextPtr context = MakeContext(AV_CODEC_ID_ADPCM_G726);
    context->bit_rate = 40000;
    CExternDecoderG726 fast;
    ASSERT_EQ(fast.Open(context.get()), 0);
    // 25600 * 8 / 5 = 40960 samples, while 30000 bytes would make 48000.
    EXPECT_EQ(DecodePcm(fast, RandomBytes(30000, 8), 0x1103).size(), kMaxSamples);
}

}  // namespace
