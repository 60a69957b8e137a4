// The fed sources end to end through the exports: every decoded picture against FFmpeg's own
// decoding (framemd5), in both read modes; sound against the speech codecs; the sources' own
// rules (stream map mending, AVI opened on the first read, sound-only source, mode fixing).
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "FedStreamSupport.h"
#include "codec/CodecDataSource.h"
#include "codec/CodecHandle.h"
#include "codec/LiveSources.h"
#include "codecs/speech/G711.h"
#include "codecs/speech/G726.h"
#include "platform/Izv265Decoder.h"
#include "tests/codec/Picture420Oracle.h"

using fed_stream_test::ExpectedMd5s;
using fed_stream_test::FedParam;
using fed_stream_test::Feed;
using fed_stream_test::Fixture;
using fed_stream_test::Handle;
using fed_stream_test::OpenFed;
using fed_stream_test::PictureMd5;
using fed_stream_test::ReadFile;
using fed_stream_test::ReadFrameMd5;
using fed_stream_test::ReadUnits;
using fed_stream_test::StepClock;
using fed_stream_test::Unit;

namespace {

// Counts the calls that reach the HEVC library (the FFmpeg-backed one behind it).
struct LibraryCounter {
    static inline std::atomic<int> decodes{0};
    static inline const Izv265dOperations *previous = nullptr;
    static int Decode(IZV265D_HANDLE h, const IZV265D_INARGS *in, IZV265D_OUTARGS *out) {
        ++decodes;
        return Izv265dDefaultOperations().decode(h, in, out);
    }
    Izv265dOperations table{Izv265dDefaultOperations().create, &Decode,
                            Izv265dDefaultOperations().remove};
    LibraryCounter() {
        decodes = 0;
        previous = Izv265dSetOperations(&table);
    }
    ~LibraryCounter() { Izv265dSetOperations(previous); }
};

struct FedVideoCase {
    const char *name;
    int decoderType;
    const char *fixture;
    const char *demuxer;
    int packetType;
    int width;          // as decoded
    int reportedWidth;  // as the frame reports it
    int height;
    bool handOver;  // the library takes the stream over
    // Decoded by FFmpeg in another layout than 4:2:0: the pictures are FFmpeg's made 4:2:0
    // (Picture420Oracle.h) instead of the framemd5 file's.
    bool otherLayout = false;
};

void PrintTo(const FedVideoCase &c, std::ostream *os) { *os << c.name; }

const FedVideoCase kFedVideo[] = {
    {"H264", DECODER_TYPE_H264, "h264_854x480.h264", "h264", PACKET_TYPE_H264, 854, 856, 480,
     false},
    {"H264G711", DECODER_TYPE_H264_G711, "h264_854x480.h264", "h264", PACKET_TYPE_H264, 854, 856,
     480, false},
    {"H264G726", DECODER_TYPE_H264_G726, "h264_854x480.h264", "h264", PACKET_TYPE_H264, 854, 856,
     480, false},
    // libx265 starts with an IDR_N_LP picture: no complete set, FFmpeg keeps the stream.
    {"H265", DECODER_TYPE_H265, "h265_426x240.hevc", "hevc", PACKET_TYPE_H265, 426, 432, 240,
     false},
    {"H265G726", DECODER_TYPE_H265_G726, "h265_426x240.hevc", "hevc", PACKET_TYPE_H265, 426, 432,
     240, false},
    // Starting with an IDR_W_RADL picture, the library takes over after FFmpeg's first picture.
    {"H265HandOver", DECODER_TYPE_H265, "h265_idr_w_radl.hevc", "hevc", PACKET_TYPE_H265, 704, 704,
     576, true},
    {"H265G711HandOver", DECODER_TYPE_H265_G711, "h265_idr_w_radl.hevc", "hevc", PACKET_TYPE_H265,
     704, 704, 576, true},
    {"MJpeg", DECODER_TYPE_MJPEG, "mjpeg_420.mjpeg", "mjpeg", PACKET_TYPE_MJPEG, 320, 320, 240,
     false},
    {"MJpegG711", DECODER_TYPE_MJPEG_G711, "mjpeg_420.mjpeg", "mjpeg", PACKET_TYPE_MJPEG, 320, 320,
     240, false},
    {"MJpeg422", DECODER_TYPE_MJPEG, "mjpeg_422.mjpeg", "mjpeg", PACKET_TYPE_MJPEG, 320, 320, 240,
     false, true},
    // The library takes 4:2:0 only: a 4:4:4 stream stays on FFmpeg's decoder.
    {"H265444", DECODER_TYPE_H265, "h265_444_idr_w_radl.hevc", "hevc", PACKET_TYPE_H265, 352, 352,
     288, false, true},
};

class FedVideo : public ::testing::TestWithParam<std::tuple<FedVideoCase, int>> {};

TEST_P(FedVideo, EveryPictureMatchesFfmpeg) {
    // Named references rather than structured bindings: the read loop below captures them.
    const FedVideoCase &c = std::get<0>(GetParam());
    const int mode = std::get<1>(GetParam());
    StepClock clock;  // the end of a demuxer-mode stream waits for the time-out
    LibraryCounter library;
    const auto expected = c.otherLayout
                              ? picture420_oracle::Expected420(Fixture(c.fixture), c.demuxer).md5s
                              : ExpectedMd5s(c.fixture, c.demuxer);
    const auto units = ReadUnits(Fixture(c.fixture), c.demuxer);
    ASSERT_GT(units.size(), 20u);
    ASSERT_EQ(expected.size(), units.size());

    Handle handle = OpenFed(c.decoderType, 32000);
    ASSERT_TRUE(handle);
    ASSERT_EQ(QkSetFrameCache(handle.get(), -1), 0);
    ASSERT_GE(QkOpenDecoder(handle.get()), 1);
    uint32_t ts = 0;
    for (const Unit &u : units)
        ASSERT_EQ(Feed(handle.get(), c.packetType, u.key ? 1 : 0, u.bytes, ts += 40), 1);

    std::vector<std::string> decoded;
    auto readAll = [&] {
        while (CodecFrame *frame = QkReadFrame(handle.get(), mode)) {
            ASSERT_EQ(frame->kind, FRAME_KIND_PICTURE);
            ASSERT_EQ(frame->width, c.reportedWidth);
            ASSERT_EQ(frame->height, c.height);
            decoded.push_back(PictureMd5(*frame, c.width, c.height));
        }
    };
    readAll();
    // Closed, the source hands out the pictures its decoder still holds, one per read.
    const size_t beforeClose = decoded.size();
    QkCloseDecoder(handle.get());
    readAll();
    EXPECT_EQ(QkReadFrame(handle.get(), mode), nullptr);
    ASSERT_EQ(decoded.size(), expected.size());
    if (std::string(c.demuxer) != "mjpeg") {
        EXPECT_LT(beforeClose, expected.size());  // B-frames or reordering: pictures were held
    }
    for (size_t i = 0; i < decoded.size(); ++i)
        ASSERT_EQ(decoded[i], expected[i]) << "picture " << i;
    if (c.handOver)
        EXPECT_GT(LibraryCounter::decodes.load(), static_cast<int>(units.size()) / 2);
    else
        EXPECT_EQ(LibraryCounter::decodes.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Streams, FedVideo,
                         ::testing::Combine(::testing::ValuesIn(kFedVideo),
                                            ::testing::Values(2, 1)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_Mode" +
                                    std::to_string(std::get<1>(info.param));
                         });

// Sound interleaved with video: the PCM is what the speech codecs make of the same bytes, and a
// PCM result keeps the size of the last picture.
struct SoundCase {
    const char *name;
    int decoderType;
    int packetType;
    int subtype;
    const char *fixture;
};
void PrintTo(const SoundCase &c, std::ostream *os) { *os << c.name; }

std::vector<int16_t> SpeechCodecOutput(const SoundCase &c,
                                       const std::vector<std::vector<uint8_t>> &packets) {
    std::vector<int16_t> pcm;
    G726Handle *g726 = c.subtype == PACKET_SUBTYPE_G726 ? G726Create(6) : nullptr;
    for (const auto &p : packets) {
        std::vector<int16_t> out(p.size() * 4 + 8);
        int n = 0;
        if (c.subtype == PACKET_SUBTYPE_G711A)
            n = G711DecodeALaw(p.data(), static_cast<unsigned>(p.size()), out.data()) / 2;
        else if (c.subtype == PACKET_SUBTYPE_G711U)
            n = G711DecodeULaw(p.data(), static_cast<unsigned>(p.size()), out.data()) / 2;
        else
            n = G726Decode(g726->state, out.data(), p.data(), static_cast<int>(p.size()));
        pcm.insert(pcm.end(), out.begin(), out.begin() + n);
    }
    G726Destroy(g726);
    return pcm;
}

class FedSound : public ::testing::TestWithParam<SoundCase> {};

TEST_P(FedSound, PcmEqualsSpeechCodecs) {
    const SoundCase &c = GetParam();
    const auto video = ReadUnits(Fixture("h264_854x480.h264"), "h264");
    const auto tone = ReadFile(Fixture(c.fixture));
    std::vector<std::vector<uint8_t>> sound;
    for (size_t at = 0; at + 160 <= tone.size(); at += 160)
        sound.emplace_back(tone.begin() + static_cast<ptrdiff_t>(at),
                           tone.begin() + static_cast<ptrdiff_t>(at + 160));

    Handle handle = OpenFed(c.decoderType, 32000);
    ASSERT_EQ(QkSetFrameCache(handle.get(), -1), 0);
    ASSERT_EQ(QkOpenDecoder(handle.get()), 2);
    const size_t rounds = std::min(video.size(), sound.size());
    for (size_t i = 0; i < rounds; ++i) {
        ASSERT_EQ(Feed(handle.get(), PACKET_TYPE_H264, video[i].key, video[i].bytes), 1);
        ASSERT_EQ(Feed(handle.get(), c.packetType, c.subtype, sound[i]), 1);
    }
    std::vector<int16_t> pcm;
    int pictures = 0;
    // Mode 1 is read as mode 2 by these sources.
    while (CodecFrame *frame = QkReadFrame(handle.get(), 1)) {
        if (frame->kind == FRAME_KIND_PICTURE) {
            ++pictures;
            continue;
        }
        ASSERT_EQ(frame->kind, FRAME_KIND_PCM);
        if (pictures > 0) {
            EXPECT_EQ(frame->width, 856);
            EXPECT_EQ(frame->height, 480);
        }
        const auto *samples = reinterpret_cast<const int16_t *>(frame->planes[0]);
        pcm.insert(pcm.end(), samples, samples + frame->strides[0] / 2);
    }
    EXPECT_GT(pictures, static_cast<int>(rounds) - 8);
    sound.resize(rounds);
    EXPECT_EQ(pcm, SpeechCodecOutput(c, sound));
}

INSTANTIATE_TEST_SUITE_P(
    Sources, FedSound,
    ::testing::Values(SoundCase{"H264ALaw", DECODER_TYPE_H264_G711, PACKET_TYPE_G711A,
                                PACKET_SUBTYPE_G711A, "tone.alaw"},
                      SoundCase{"H264MuLaw", DECODER_TYPE_H264_G711, PACKET_TYPE_G711U,
                                PACKET_SUBTYPE_G711U, "tone.mulaw"},
                      SoundCase{"H264G726", DECODER_TYPE_H264_G726, PACKET_TYPE_G726,
                                PACKET_SUBTYPE_G726, "tone.g726"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(FedSoundOnly, ReadsInModeTwoOnlyAndCannotPause) {
    Handle handle = OpenFed(DECODER_TYPE_G711);
    ASSERT_EQ(QkOpenDecoder(handle.get()), 1);
    std::vector<uint8_t> codes(160, 0xD5);
    ASSERT_EQ(Feed(handle.get(), PACKET_TYPE_G711A, PACKET_SUBTYPE_G711A, codes), 1);
    EXPECT_EQ(QkReadFrame(handle.get(), 1), nullptr);
    // No demuxer to pause: ENOSYS, yet the read time-out changes.
    auto *decoder = reinterpret_cast<CodecHandle *>(handle.get())->decoder.get();
    EXPECT_EQ(QkReadPause(handle.get(), 1), AVERROR(ENOSYS));
    EXPECT_EQ(decoder->ReadTimeout(), 1);
    EXPECT_EQ(QkReadPause(handle.get(), 0), AVERROR(ENOSYS));
    EXPECT_EQ(decoder->ReadTimeout(), 5);
    CodecFrame *frame = QkReadFrame(handle.get(), 2);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->kind, FRAME_KIND_PCM);
    EXPECT_EQ(frame->strides[0], 320);
    // A video packet has no stream here (negative stream index): dropped.
    ASSERT_EQ(Feed(handle.get(), PACKET_TYPE_H264, 1, codes), 1);
    EXPECT_EQ(QkReadFrame(handle.get(), 2), nullptr);
}

TEST(FedSoundOnly, PacketsWithoutWholeSamplesGiveNoFrame) {
    // An empty packet gives no frame (the read goes on to the next packet); an odd PCM length
    // gives its whole samples only.
    Handle handle = OpenFed(DECODER_TYPE_G711);
    ASSERT_EQ(QkOpenDecoder(handle.get()), 1);
    ASSERT_EQ(Feed(handle.get(), PACKET_TYPE_G711A, PACKET_SUBTYPE_G711A, {}), 1);
    ASSERT_EQ(Feed(handle.get(), PACKET_TYPE_PCM, PACKET_SUBTYPE_PCM, {}), 1);
    ASSERT_EQ(Feed(handle.get(), PACKET_TYPE_PCM, PACKET_SUBTYPE_PCM, {1, 2, 3, 4, 5}), 1);
    CodecFrame *frame = QkReadFrame(handle.get(), 2);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->kind, FRAME_KIND_PCM);
    EXPECT_EQ(frame->strides[0], 4);
    ASSERT_EQ(Feed(handle.get(), PACKET_TYPE_PCM, PACKET_SUBTYPE_PCM, {6}), 1);
    EXPECT_EQ(QkReadFrame(handle.get(), 2), nullptr);
    int limit = 0, queued = -1;
    ASSERT_EQ(QkGetBufferInfo(handle.get(), &limit, &queued), 0);
    EXPECT_EQ(queued, 0);
}

TEST(FedSources, VideoAndSoundStreams) {
    CodecOpenParam param = FedParam(DECODER_TYPE_H264_G711);
    BasicCodec::CStreamH264G711 tagged(&param);
    ASSERT_EQ(tagged.Open(), 2);
    AVFormatContext *context = tagged.FormatContext();
    EXPECT_EQ(context->streams[0]->id, 3);
    EXPECT_EQ(context->streams[1]->id, 0x1100);
    EXPECT_EQ(context->streams[1]->codecpar->sample_rate, 8000);
    EXPECT_EQ(tagged.GetFrameRate(0), 25);

    CodecOpenParam g726 = FedParam(DECODER_TYPE_H265_G726, 32000);
    BasicCodec::CStreamH265G726 h265(&g726);
    ASSERT_EQ(h265.Open(), 2);
    const AVCodecParameters *sound = h265.FormatContext()->streams[1]->codecpar;
    EXPECT_EQ(sound->codec_id, AV_CODEC_ID_ADPCM_G726);
    EXPECT_EQ(sound->bit_rate, 32000);
    EXPECT_EQ(sound->bits_per_coded_sample, 2);
    EXPECT_EQ(h265.FormatContext()->streams[0]->time_base.den, 1200000);
}

TEST(FedSources, MotionJpegDropsSoundPackets) {
    Handle handle = OpenFed(DECODER_TYPE_MJPEG);
    ASSERT_EQ(QkOpenDecoder(handle.get()), 1);
    const auto units = ReadUnits(Fixture("mjpeg_420.mjpeg"), "mjpeg");
    ASSERT_EQ(
        Feed(handle.get(), PACKET_TYPE_G711A, PACKET_SUBTYPE_G711A, std::vector<uint8_t>(160, 1)),
        1);
    ASSERT_EQ(Feed(handle.get(), PACKET_TYPE_MJPEG, 1, units[0].bytes), 1);
    CodecFrame *frame = QkReadFrame(handle.get(), 2);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->kind, FRAME_KIND_PICTURE);
}

// Fed AVI: opened by the first read from the probed bytes, read through the demuxer.
TEST(FedAvi, OpensOnFirstReadAndDecodesVideoAndPcm) {
    StepClock clock;
    Handle handle = OpenFed(DECODER_TYPE_AVI);
    ASSERT_EQ(QkOpenDecoder(handle.get()), 1);
    // Nothing queued: the open waits for the time-out, gives up, and the next read tries again.
    const uint64_t before = clock.NowMs();
    EXPECT_EQ(QkReadFrame(handle.get(), 1), nullptr);
    EXPECT_GE(clock.NowMs() - before, 4000u);

    const auto bytes = ReadFile(Fixture("h264_pcm.avi"));
    const auto expected = ReadFrameMd5(Fixture("h264_pcm.avi.framemd5"));
    ASSERT_EQ(QkSetFrameCache(handle.get(), -1), 0);
    for (size_t at = 0; at < bytes.size(); at += 4096)
        ASSERT_EQ(Feed(handle.get(), PACKET_TYPE_AVI, 0,
                       std::vector<uint8_t>(bytes.begin() + static_cast<ptrdiff_t>(at),
                                            bytes.begin() + static_cast<ptrdiff_t>(std::min(
                                                                at + 4096, bytes.size())))),
                  1);
    std::vector<std::string> pictures;
    int pcmBytes = 0;
    while (CodecFrame *frame = QkReadFrame(handle.get(), 1)) {
        if (frame->kind == FRAME_KIND_PICTURE)
            pictures.push_back(PictureMd5(*frame, 320, 240));
        else if (frame->kind == FRAME_KIND_PCM)
            pcmBytes += frame->strides[0];
    }
    ASSERT_EQ(pictures.size(), expected.size());
    for (size_t i = 0; i < pictures.size(); ++i)
        ASSERT_EQ(pictures[i], expected[i]) << "picture " << i;
    EXPECT_GT(pcmBytes, 16000 * 3 / 2);
}

TEST(FedAvi, SoundOnlyFfmpegCouldDecodeGivesNoPcm) {
    StepClock clock;
    Handle handle = OpenFed(DECODER_TYPE_AVI);
    ASSERT_EQ(QkOpenDecoder(handle.get()), 1);
    ASSERT_EQ(QkSetFrameCache(handle.get(), -1), 0);
    ASSERT_EQ(Feed(handle.get(), PACKET_TYPE_AVI, 0, ReadFile(Fixture("h264_aac.avi"))), 1);
    int pictures = 0;
    while (CodecFrame *frame = QkReadFrame(handle.get(), 1)) {
        ASSERT_EQ(frame->kind, FRAME_KIND_PICTURE);
        ++pictures;
    }
    EXPECT_GE(pictures, 20);
    auto *decoder = handle->decoder.get();
    EXPECT_GE(decoder->AudioStreamIndex(), 0);  // the AAC decoder opened; it yields nothing
}

TEST(FedAvi, GarbageClosesTheContextSoTheNextReadTriesAgain) {
    StepClock clock;
    CodecOpenParam param = FedParam(DECODER_TYPE_AVI);
    BasicCodec::CStreamAvi avi(&param);
    ASSERT_EQ(avi.Open(), 1);
    // A RIFF header that promises AVI, then nothing usable.
    std::vector<uint8_t> junk = {'R', 'I', 'F', 'F', 0,   1,   0,   0,
                                 'A', 'V', 'I', ' ', 'L', 'I', 'S', 'T'};
    junk.resize(3000, 0x5A);
    CodecPacket packet{};
    packet.data = junk.data();
    packet.length = static_cast<int>(junk.size());
    ASSERT_EQ(avi.InputData(&packet), 1);
    EXPECT_EQ(avi.ReadFrame(1), nullptr);
    EXPECT_EQ(avi.FormatContext(), nullptr);
}

// Program streams: the stream map is mended on the queue's copy; the source does not open.
std::vector<uint8_t> ProgramStreamStart(int psmLength, int infoLength, int esMapLength,
                                        bool systemHeaderFirst) {
    std::vector<uint8_t> bytes = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0, 0, 3, 0xF8};
    if (systemHeaderFirst)
        bytes.insert(bytes.end(), {0, 0, 1, 0xBB, 0, 0});
    bytes.insert(bytes.end(), {0, 0, 1, 0xBC, uint8_t(psmLength >> 8), uint8_t(psmLength), 0x80,
                               0x01, uint8_t(infoLength >> 8), uint8_t(infoLength)});
    bytes.insert(bytes.end(), static_cast<size_t>(infoLength), 0x11);
    bytes.push_back(uint8_t(esMapLength >> 8));
    bytes.push_back(uint8_t(esMapLength));
    bytes.insert(bytes.end(), {0x1B, 0xE0, 0, 0, 0, 0, 0, 0, 0, 0});
    return bytes;
}

TEST(FedProgramStream, MendsTheQueuedCopyOfTheStreamMap) {
    StepClock clock;
    CodecOpenParam param = FedParam(DECODER_TYPE_PS_H264);
    BasicCodec::CPsStreamH264 ps(&param);
    const std::vector<uint8_t> original = ProgramStreamStart(30, 6, 20, false);
    std::vector<uint8_t> host = original;
    CodecPacket packet{};
    packet.type = PACKET_TYPE_H264;
    packet.data = host.data();
    packet.length = static_cast<int>(host.size());
    ASSERT_EQ(ps.InputData(&packet), 1);
    EXPECT_EQ(host, original);  // the host's buffer is left alone
    std::vector<uint8_t> queued(host.size());
    ASSERT_EQ(ps.DataSource()->ReadData(queued.data(), static_cast<int>(queued.size())),
              static_cast<int>(queued.size()));
    const size_t field = 14 + 4 + 6 + 6;
    EXPECT_EQ(queued[field] * 256 + queued[field + 1], 14);
    EXPECT_TRUE(ps.FixingStreamMaps());

    // A map that already agrees turns mending off for good.
    std::vector<uint8_t> agreeing = ProgramStreamStart(30, 6, 14, false);
    packet.data = agreeing.data();
    ASSERT_EQ(ps.InputData(&packet), 1);
    EXPECT_FALSE(ps.FixingStreamMaps());

    // There is no program-stream demuxer: the source does not open.
    EXPECT_EQ(ps.Open(), -1);
}

TEST(FedProgramStream, OpenFailsAtOnceWithoutWaitingForData) {
    // Without the demuxer it needs, nothing the source is fed can open it: the open neither
    // waits for packets nor takes the queued ones.
    StepClock clock;
    Handle handle = OpenFed(DECODER_TYPE_PS_H264);
    ASSERT_EQ(Feed(handle.get(), PACKET_TYPE_H264, 0, ProgramStreamStart(30, 6, 14, false)), 1);
    EXPECT_EQ(QkOpenDecoder(handle.get()), -1);
    EXPECT_EQ(clock.Sleeps(), 0u);
    int limit = 0, queued = 0;
    ASSERT_EQ(QkGetBufferInfo(handle.get(), &limit, &queued), 0);
    EXPECT_EQ(queued, 1);
    EXPECT_EQ(QkReadFrame(handle.get(), 1), nullptr);
}

TEST(FedProgramStream, MapAfterSystemHeaderIsQueuedUnchanged) {
    BasicCodec::CPsStreamH264::StreamMapFix fix{};
    const auto bytes = ProgramStreamStart(30, 6, 20, true);
    EXPECT_FALSE(BasicCodec::CPsStreamH264::FixStreamMap(bytes.data(),
                                                         static_cast<int>(bytes.size()), &fix));
    // Too short for its own length fields.
    const auto shortMap = ProgramStreamStart(30, 40, 20, false);
    EXPECT_FALSE(BasicCodec::CPsStreamH264::FixStreamMap(shortMap.data(), 14 + 4 + 6 + 20, &fix));
}

}  // namespace

namespace {

// Random and truncated bytes fed as every stream type to every source, read in both modes:
// no crash, no hang, no leak (the sanitizer build checks the last two).
TEST(BadInput, RandomAndTruncatedPacketsNeverCrash) {
    StepClock clock;
    const auto h264 = ReadUnits(Fixture("h264_854x480.h264"), "h264");
    const auto h265 = ReadUnits(Fixture("h265_426x240.hevc"), "hevc");
    const auto mjpeg = ReadUnits(Fixture("mjpeg_420.mjpeg"), "mjpeg");
    const int types[] = {3, 5, 6, 7, 8, 0x1100, 0x1103, 0x1106, 0x1108, 0x1403, 0x1408};
    const int packetTypes[] = {3, 6, 8, 0, 0x1000, 0x1100, 0x1200, 0x1400, 99};
    const int subtypes[] = {0, 1, 5, 0x1000, 0x1100, 0x1101, 0x1102, 0x1103, -1};
    std::mt19937 random(7);
    for (int type : types) {
        for (int mode : {2, 1}) {
            SCOPED_TRACE(testing::Message() << "type " << type << " mode " << mode);
            Handle handle = OpenFed(type, 24000);
            QkSetFrameCache(handle.get(), -1);
            QkOpenDecoder(handle.get());
            for (int i = 0; i < 40; ++i) {
                const auto &units = i % 3 == 0 ? h264 : i % 3 == 1 ? h265 : mjpeg;
                std::vector<uint8_t> bytes = units[static_cast<size_t>(i) % units.size()].bytes;
                switch (random() % 4) {
                case 0: bytes.resize(random() % (bytes.size() + 1)); break;  // truncated
                case 1:
                    for (auto &b : bytes)
                        if (random() % 16 == 0)
                            b = static_cast<uint8_t>(random());
                    break;
                case 2:  // random bytes, up to beyond the sound decoders' buffer
                    bytes.resize(random() % 90000);
                    for (auto &b : bytes)
                        b = static_cast<uint8_t>(random());
                    break;
                default: break;
                }
                Feed(handle.get(), packetTypes[random() % std::size(packetTypes)],
                     subtypes[random() % std::size(subtypes)], bytes);
                if (i % 4 == 3) {
                    while (CodecFrame *frame = QkReadFrame(handle.get(), mode)) {
                        ASSERT_TRUE(frame->kind == FRAME_KIND_PICTURE ||
                                    frame->kind == FRAME_KIND_PCM);
                    }
                }
            }
            QkCloseDecoder(handle.get());
        }
    }
}

}  // namespace
