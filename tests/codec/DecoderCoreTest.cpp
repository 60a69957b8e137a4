// The decoder core: the read loop, time-outs, pause, stop, the custom input, the recording status
// bits and the H.265 hand-over with a scripted library.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "FedStreamSupport.h"
#include "codec/CodecHandle.h"
#include "codec/LiveSources.h"
#include "platform/testing/Izv265dFake.h"

using BasicCodec::CBaseDecode;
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

const std::vector<Unit> &H264Units() {
    static const std::vector<Unit> units = ReadUnits(Fixture("h264_854x480.h264"), "h264");
    return units;
}
const std::vector<std::string> &H264Md5() {
    static const std::vector<std::string> hashes =
        ReadFrameMd5(Fixture("h264_854x480.h264.framemd5"));
    return hashes;
}

void FeedH264(CodecHandle *handle, size_t from, size_t to, int subtypeBits = 0) {
    for (size_t i = from; i < to; ++i)
        ASSERT_EQ(Feed(handle, PACKET_TYPE_H264, (H264Units()[i].key ? 1 : 0) | subtypeBits,
                       H264Units()[i].bytes, static_cast<uint32_t>(1000 + i)),
                  1);
}

std::vector<std::string> ReadAll(CodecHandle *handle, int mode) {
    std::vector<std::string> hashes;
    while (CodecFrame *frame = QkReadFrame(handle, mode))
        if (frame->kind == FRAME_KIND_PICTURE)
            hashes.push_back(PictureMd5(*frame, 854, 480));
    return hashes;
}

void ExpectPrefixOfFfmpeg(const std::vector<std::string> &decoded, size_t atLeast) {
    ASSERT_GE(decoded.size(), atLeast);
    for (size_t i = 0; i < decoded.size(); ++i)
        ASSERT_EQ(decoded[i], H264Md5()[i]) << "picture " << i;
}

TEST(ReadLoop, ModeTwoOnEmptyQueueReturnsAtOnce) {
    StepClock clock;
    Handle handle = OpenFed(DECODER_TYPE_H264);
    ASSERT_EQ(QkOpenDecoder(handle.get()), 1);
    EXPECT_EQ(QkReadFrame(handle.get(), 2), nullptr);
    EXPECT_EQ(clock.Sleeps(), 0u);
}

TEST(ReadLoop, ModeOneWaitsForTheTimeOutThenDeliversAgain) {
    StepClock clock;
    Handle handle = OpenFed(DECODER_TYPE_H264);
    ASSERT_EQ(QkOpenDecoder(handle.get()), 1);
    uint64_t start = clock.NowMs();
    EXPECT_EQ(QkReadFrame(handle.get(), 1), nullptr);
    EXPECT_GE(clock.NowMs() - start, 4000u);
    EXPECT_LE(clock.NowMs() - start, 5100u);

    // Paused: the time-out is 1 s.
    EXPECT_EQ(QkReadPause(handle.get(), 1), AVERROR(ENOSYS));
    start = clock.NowMs();
    EXPECT_EQ(QkReadFrame(handle.get(), 1), nullptr);
    EXPECT_LE(clock.NowMs() - start, 1100u);
    EXPECT_EQ(QkReadPause(handle.get(), 0), AVERROR(ENOSYS));

    // Nothing has to be reopened: once packets arrive the same decoder delivers.
    ASSERT_EQ(QkSetFrameCache(handle.get(), -1), 0);
    FeedH264(handle.get(), 0, H264Units().size());
    ExpectPrefixOfFfmpeg(ReadAll(handle.get(), 1), H264Units().size() - 8);
}

TEST(ReadLoop, StopEndsReadsUntilTheNextOpen) {
    Handle handle = OpenFed(DECODER_TYPE_H264);
    ASSERT_EQ(QkOpenDecoder(handle.get()), 1);
    FeedH264(handle.get(), 0, 20);
    EXPECT_EQ(QkCloseDecoder(handle.get()), 0);
    EXPECT_EQ(QkReadFrame(handle.get(), 2), nullptr);
    EXPECT_EQ(QkReadFrame(handle.get(), 1), nullptr);
    int limit = 0, queued = 0;
    QkGetBufferInfo(handle.get(), &limit, &queued);
    EXPECT_EQ(queued, 20);  // nothing was read
    // A second open replaces the first input (its decoders included) and reads work again.
    ASSERT_EQ(QkOpenDecoder(handle.get()), 1);
    ExpectPrefixOfFfmpeg(ReadAll(handle.get(), 2), 12);
}

TEST(ReadLoop, CloseEndsABlockedReadAndReadingResumesAfterReopen) {
    Handle handle = OpenFed(DECODER_TYPE_H264);
    ASSERT_EQ(QkOpenDecoder(handle.get()), 1);
    std::atomic<bool> returned{false};
    std::chrono::steady_clock::time_point stopped;
    std::thread reader([&] {
        EXPECT_EQ(QkReadFrame(handle.get(), 1), nullptr);
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(returned.load());
    stopped = std::chrono::steady_clock::now();
    QkCloseDecoder(handle.get());
    reader.join();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::milliseconds(100));

    // Fed while a reader waits: the read delivers as soon as packets arrive.
    ASSERT_EQ(QkOpenDecoder(handle.get()), 1);
    CodecFrame *frame = nullptr;
    std::thread waiting([&] { frame = QkReadFrame(handle.get(), 1); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    FeedH264(handle.get(), 0, 12);
    waiting.join();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(PictureMd5(*frame, 854, 480), H264Md5()[0]);
}

// A reader waiting for more fed data when the source is closed: the picture the demuxer held and
// then those the decoder held (B-frames) come out, one per read, before the reads give nothing.
TEST(ReadLoop, CloseHandsAWaitingReaderThePicturesStillHeld) {
    class SleepCounter : public qk::Clock {
    public:
        SleepCounter() : real_(qk::CurrentClock()) { qk::SetClock(this); }
        ~SleepCounter() override { qk::SetClock(&real_); }
        uint64_t NowMs() override { return real_.NowMs(); }
        void SleepMs(uint32_t ms) override {
            ++sleeps;
            real_.SleepMs(ms);
        }
        std::atomic<int> sleeps{0};

    private:
        qk::Clock &real_;
    };
    Handle handle = OpenFed(DECODER_TYPE_H264);
    ASSERT_EQ(QkOpenDecoder(handle.get()), 1);
    ASSERT_EQ(QkSetFrameCache(handle.get(), -1), 0);
    FeedH264(handle.get(), 0, H264Units().size());
    SleepCounter clock;  // the input sleeps only once every fed byte is read
    std::vector<std::string> hashes;
    std::thread reader([&] { hashes = ReadAll(handle.get(), READ_MODE_DEMUXER); });
    while (clock.sleeps.load() == 0)
        std::this_thread::yield();
    QkCloseDecoder(handle.get());
    reader.join();
    EXPECT_EQ(hashes, H264Md5());
    EXPECT_EQ(QkReadFrame(handle.get(), READ_MODE_DEMUXER), nullptr);
}

// A camera that keeps sending bytes without a start code never lets the demuxer finish a packet:
// the input must still give up on a stop, not only when it runs dry.
TEST(ReadLoop, CloseEndsAReadThatInputWithoutPicturesKeepsBusy) {
    struct Noise {
        static int Read(CodecOpenParam *record, void *buffer, int size) {
            auto *calls = static_cast<std::atomic<int> *>(record->readOpaque);
            // Ends on its own after a while, so that a read that ignores the stop still returns.
            if (++*calls > 3000)
                return -1;
            std::memset(buffer, 0xFF, static_cast<size_t>(size));
            return size;
        }
    };
    std::atomic<int> calls{0};
    CodecOpenParam param{};
    param.sourceKind = 2;
    param.readCallback = &Noise::Read;
    param.readOpaque = &calls;
    BasicCodec::CStreamH264 decoder(&param);
    ASSERT_EQ(decoder.Open(), 1);
    std::thread reader([&] { EXPECT_EQ(decoder.ReadFrame(1), nullptr); });
    while (calls.load() < 100)
        std::this_thread::yield();
    decoder.Stop();
    const int atStop = calls.load();
    reader.join();
    EXPECT_LT(calls.load() - atStop, 10);
}

// A feeding thread and a reading thread at once: nothing lost, nothing reordered.
TEST(ReadLoop, FeedingAndReadingOnTwoThreads) {
    for (int mode : {2, 1}) {
        Handle handle = OpenFed(DECODER_TYPE_H264);
        ASSERT_EQ(QkOpenDecoder(handle.get()), 1);
        std::thread feeder([&] {
            for (const Unit &u : H264Units()) {
                while (Feed(handle.get(), PACKET_TYPE_H264, u.key, u.bytes) == -8)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        std::vector<std::string> hashes;
        const size_t wanted = H264Units().size() - 8;
        while (hashes.size() < wanted) {
            if (CodecFrame *frame = QkReadFrame(handle.get(), mode))
                hashes.push_back(PictureMd5(*frame, 854, 480));
            else if (mode == 2)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        feeder.join();
        ExpectPrefixOfFfmpeg(hashes, wanted);
    }
}

// The decoder hands out its own frame behind the picture it just read, and only that one: a
// reference to it keeps the picture as FFmpeg decoded it while later reads go on.
TEST(ReadLoop, APicturesFrameIsHandedOutForAReference) {
    Handle handle = OpenFed(DECODER_TYPE_H264);
    ASSERT_EQ(QkOpenDecoder(handle.get()), 1);
    CodecFrame *first = nullptr;
    size_t fed = 0;
    while (!first && fed < H264Units().size()) {
        FeedH264(handle.get(), fed, fed + 1);
        ++fed;
        first = QkReadFrame(handle.get(), 2);
    }
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->kind, FRAME_KIND_PICTURE);
    BasicCodec::CBaseDecode &decoder = *handle->decoder;
    const AVFrame *own = decoder.PictureFrame(first);
    ASSERT_NE(own, nullptr);
    CodecFrame copy = *first;
    EXPECT_EQ(decoder.PictureFrame(&copy), nullptr);  // not the decoder's frame record
    BasicCodec::FramePtr held(av_frame_alloc());
    ASSERT_EQ(av_frame_ref(held.get(), own), 0);
    size_t later = 0;
    for (; fed < H264Units().size(); ++fed) {
        FeedH264(handle.get(), fed, fed + 1);
        while (QkReadFrame(handle.get(), 2))
            ++later;
    }
    EXPECT_GT(later, 10u);
    CodecFrame view{};
    for (int i = 0; i < 3; ++i) {
        view.planes[i] = held->data[i];
        view.strides[i] = held->linesize[i];
    }
    EXPECT_EQ(PictureMd5(view, 854, 480), H264Md5()[0]);
    EXPECT_EQ(decoder.PictureFrame(nullptr), nullptr);
}

TEST(ReadLoop, DropsPacketsOfUnknownTypeEmptyPacketsAndDiscardFlags) {
    Handle handle = OpenFed(DECODER_TYPE_H264);
    ASSERT_EQ(QkSetFrameCache(handle.get(), -1), 0);
    ASSERT_EQ(QkOpenDecoder(handle.get()), 1);
    for (size_t i = 0; i < H264Units().size(); ++i) {
        // Between the pictures: an empty video packet (must not drain the decoder), a packet of
        // an unknown type, and a sound packet on a source without sound.
        ASSERT_EQ(Feed(handle.get(), PACKET_TYPE_H264, 1, {}), 1);
        ASSERT_EQ(Feed(handle.get(), 77, 1, H264Units()[i].bytes), 1);
        ASSERT_EQ(Feed(handle.get(), PACKET_TYPE_G711A, PACKET_SUBTYPE_G711A, {1, 2, 3}), 1);
        // A host subtype with bit 2 set would be FFmpeg's discard flag: only the key bit counts.
        ASSERT_EQ(Feed(handle.get(), PACKET_TYPE_H264, 4 | (H264Units()[i].key ? 1 : 0),
                       H264Units()[i].bytes, static_cast<uint32_t>(5000 + i)),
                  1);
    }
    std::vector<std::string> hashes;
    uint32_t firstTimestamp = 0;
    while (CodecFrame *frame = QkReadFrame(handle.get(), 2)) {
        if (hashes.empty())
            firstTimestamp = frame->timestamp;
        hashes.push_back(PictureMd5(*frame, 854, 480));
    }
    ExpectPrefixOfFfmpeg(hashes, H264Units().size() - 8);
    // The host's time stamp of the packet that gave the picture.
    EXPECT_GE(firstTimestamp, 5000u);
}

TEST(ReadLoop, WidthAdjustmentAndFrameRates) {
    CodecOpenParam param = FedParam(DECODER_TYPE_H264);
    BasicCodec::CStreamH264 decoder(&param);
    const std::pair<int, int> widths[] = {{854, 856}, {426, 432}, {853, 853}, {1920, 1920}, {0, 0}};
    for (auto [in, out] : widths)
        EXPECT_EQ(decoder.AdjustWidth(in), out) << in;
    EXPECT_EQ(decoder.GetFrameRate(0), 0);  // not open: no stream
    ASSERT_EQ(decoder.Open(), 1);
    AVStream *stream = decoder.FormatContext()->streams[0];
    const std::pair<AVRational, int> rates[] = {{{25, 1}, 25}, {{30000, 1001}, 29}, {{0, 0}, 25},
                                                {{0, 1}, 25},  {{201, 1}, 25},      {{200, 1}, 200},
                                                {{1, 2}, 25}};
    for (auto [rate, expected] : rates) {
        stream->avg_frame_rate = rate;
        EXPECT_EQ(decoder.GetFrameRate(0), expected) << rate.num << "/" << rate.den;
    }
    EXPECT_EQ(decoder.GetFrameRate(1), 0);
    EXPECT_EQ(decoder.GetFrameRate(-1), 0);
    EXPECT_EQ(decoder.GetStreamType(-1), -1);
    EXPECT_EQ(decoder.GetStreamType(1), -1);
}

// Recording status bits of packets that gave no frame reach the next frame.
class RecordingProbe : public BasicCodec::CStreamH264 {
public:
    using CStreamH264::CStreamH264;
    std::vector<uint32_t> script;
    size_t writes = 0;
    uint32_t WriteRecord(AVPacket *) override {
        return writes < script.size() ? script[writes++] : 0;
    }
};

TEST(ReadLoop, RecordStatusBitsAreMergedAndCarried) {
    CodecOpenParam param = FedParam(DECODER_TYPE_H264);
    RecordingProbe decoder(&param);
    decoder.SetFrameCache(-1);
    ASSERT_EQ(decoder.Open(), 1);
    // The first packets give no picture yet (the decoder's delay): their bits come with the first.
    decoder.script = {4, 0, 8, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    CodecPacket packet{};
    packet.type = PACKET_TYPE_H264;
    for (const Unit &u : H264Units()) {
        packet.data = const_cast<uint8_t *>(u.bytes.data());
        packet.length = static_cast<int>(u.bytes.size());
        ASSERT_EQ(decoder.InputData(&packet), 1);
    }
    uint32_t all = 0;
    int withBits = 0;
    while (CodecFrame *frame = decoder.ReadFrame(2)) {
        all |= frame->recordStatus;
        withBits += frame->recordStatus != 0;
    }
    EXPECT_EQ(all, 4u | 8u | 1u);
    EXPECT_LE(withBits, 2);
}

// A host read callback behind an empty path: its results are clamped and garbage ends the input.
struct HostInput {
    std::vector<uint8_t> bytes;
    size_t at = 0;
    int overclaim = 0;
    int endResult = -1;
    static int Read(CodecOpenParam *record, void *buffer, int size) {
        auto *self = static_cast<HostInput *>(record->readOpaque);
        const size_t n = std::min(static_cast<size_t>(size), self->bytes.size() - self->at);
        if (n == 0)
            return self->endResult;
        std::memcpy(buffer, self->bytes.data() + self->at, n);
        self->at += n;
        return static_cast<int>(n) + (static_cast<int>(n) == size ? self->overclaim : 0);
    }
};

TEST(CustomInput, HostCallbackResultsAreClampedAndGarbageEndsTheInput) {
    for (int endResult : {-1, -12345, 0}) {
        StepClock clock;
        HostInput input{ReadFile(Fixture("h264_854x480.h264"))};
        // Claims 1000 bytes more than it wrote whenever it fills the buffer.
        input.overclaim = 1000;
        input.endResult = endResult;
        CodecOpenParam param{};
        param.sourceKind = 2;
        param.readCallback = &HostInput::Read;
        param.readOpaque = &input;
        CBaseDecode decoder(&param);
        ASSERT_EQ(decoder.Open(), 1) << endResult;
        std::vector<std::string> hashes;
        while (CodecFrame *frame = decoder.ReadFrame(1))
            hashes.push_back(PictureMd5(*frame, 854, 480));
        // Only the bytes of each full buffer are taken, so the pictures stay FFmpeg's.
        ExpectPrefixOfFfmpeg(hashes, 20);
    }
}

TEST(CustomInput, OtherSourceKindsClearTheCallback) {
    CodecOpenParam param{};
    param.sourceKind = 5;
    param.readCallback = &HostInput::Read;
    CBaseDecode decoder(&param);
    EXPECT_EQ(param.readCallback, nullptr);
    uint8_t buffer[4];
    EXPECT_EQ(decoder.ReadSource(buffer, 4), -1);
    EXPECT_EQ(decoder.InputData(nullptr), -1);
    EXPECT_EQ(decoder.Pause(1), -1);  // no input: time-out unchanged
    EXPECT_EQ(decoder.ReadTimeout(), 5);
}

TEST(CustomInput, PathIsCopiedAtMost511Characters) {
    CodecOpenParam param{};
    param.sourceKind = 2;
    std::memset(param.path, 'a', sizeof param.path);
    CBaseDecode decoder(&param);
    EXPECT_EQ(std::strlen(decoder.GetUrl()), 511u);
}

// The H.265 hand-over with the scripted library: a fed H.265 source with a stream that starts
// with an IDR_W_RADL picture queued whole.
Handle FedHandOverStream() {
    Handle handle = OpenFed(DECODER_TYPE_H265);
    EXPECT_EQ(QkSetFrameCache(handle.get(), -1), 0);
    EXPECT_EQ(QkOpenDecoder(handle.get()), 1);
    for (const Unit &u : ReadUnits(Fixture("h265_idr_w_radl.hevc"), "hevc"))
        EXPECT_EQ(Feed(handle.get(), PACKET_TYPE_H265, u.key, u.bytes), 1);
    return handle;
}

TEST(HandOver, LibraryGetsTheStreamSizeAndTheCollectedSetFirst) {
    qk::Izv265dFake fake;
    fake.deliverPictures = true;
    fake.pictureWidth = 704;
    fake.pictureHeight = 576;
    Handle handle = FedHandOverStream();
    int pictures = 0;
    while (QkReadFrame(handle.get(), 2))
        ++pictures;
    ASSERT_EQ(fake.Creates(), 1);
    const IZV265D_INIT_PARAM init = fake.InitRecords()[0];
    EXPECT_EQ(init.iMaxWidth, 704);
    EXPECT_EQ(init.iMaxHeight, 576);
    EXPECT_EQ(init.iMaxRefNum, 4);
    EXPECT_EQ(init.eThreadType, IZV265D_THREAD_CALLER);
    const auto inputs = fake.Inputs();
    ASSERT_FALSE(inputs.empty());
    // The seed begins with the VPS.
    const std::vector<uint8_t> &seed = inputs[0].bytes;
    ASSERT_GE(seed.size(), 6u);
    const size_t header = seed[2] == 1 ? 3 : 4;
    EXPECT_EQ((seed[header] >> 1) & 0x3F, 32);
    EXPECT_EQ(inputs[0].endOfStream, 0u);
    // The picture the library gives for the seed takes the place of FFmpeg's first one; then
    // one picture per library call.
    EXPECT_EQ(pictures, static_cast<int>(inputs.size()));
}

TEST(HandOver, FailingCreateKeepsFfmpeg) {
    qk::Izv265dFake fake;
    fake.createResult = -1;
    testing::internal::CaptureStderr();
    Handle handle = FedHandOverStream();
    const auto expected = ReadFrameMd5(Fixture("h265_idr_w_radl.hevc.framemd5"));
    std::vector<std::string> hashes;
    while (CodecFrame *frame = QkReadFrame(handle.get(), 2))
        hashes.push_back(PictureMd5(*frame, 704, 576));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to create decoder.\n");
    EXPECT_TRUE(fake.Inputs().empty());
    ASSERT_GE(hashes.size() + 8, expected.size());
    for (size_t i = 0; i < hashes.size(); ++i)
        ASSERT_EQ(hashes[i], expected[i]) << i;
}

}  // namespace
