/*
 * Runs the two encoder classes through Init, Encode, EncodeBuffered and Close and checks the
 * return codes, the text on standard error and what lands in a holder frame. The main test is
 * driven by a table that pairs a codec id with the expected results and with a function that works
 * out the output bytes from the input block. The holder is a bare frame: an encoder that has
 * output points data[0] at it and puts the byte count in linesize[0]. The remaining tests cover
 * null input, buffer reuse, repeated and failed Init, and frames filled in parts.
 */
#include "codec/Encoder.h"
#include "codec/ExternEncoder.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include "codecs/speech/G711.h"

namespace {

using BasicCodec::CEncoder;
using BasicCodec::CExternEncoder;
using BasicCodec::EncodeCursor;
using BasicCodec::ENCODER_CODEC_AAC;
using BasicCodec::ENCODER_CODEC_G711A;
using BasicCodec::ENCODER_CODEC_G711U;
using BasicCodec::ENCODER_CODEC_NONE;
using BasicCodec::ENCODER_CODEC_PCM_COPY;
using BasicCodec::ENCODER_CODEC_PLACEHOLDER;
using BasicCodec::FramePtr;

// FFmpeg's log is off in the library (set at load); here too, so that standard error holds
// only the encoders' own texts.
const bool kFfmpegQuiet = [] {
    // This runs during static initialization, before the first test; the variable exists only to
    // have the lambda called.
    av_log_set_level(AV_LOG_QUIET);
    return true;
}();

// A block of exactly `bytes` bytes on the heap (so that reading past it shows under ASan),
// filled with a ramp of samples.
struct Block {
    // The packet borrows the vector's storage, so a Block must outlive each use of its packet, and
    // a copied Block would still point at the original's bytes.
    explicit Block(int bytes) : data(bytes) {
        // The multiplier alone repeats every 256 bytes; adding i >> 8 makes the stretches differ.
        // Byte 0 is 0 and byte 256 is 9473 mod 256 = 1, so output taken from the wrong offset
        // shows.
        for (int i = 0; i < bytes; ++i)
            data[i] = static_cast<uint8_t>(i * 37 + (i >> 8));
        // A block of 0 bytes becomes a null pointer with length 0.
        packet.data = data.empty() ? nullptr : data.data();
        packet.length = bytes;
    }
    // Joins two bytes, low byte first: bytes 0 and 1 are 0 and 37, so sample 0 is 37 * 256 = 9472.
    // The caller keeps 2 * i + 1 inside the block.
    int16_t Sample(int i) const {
        return static_cast<int16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    }
    std::vector<uint8_t> data;
    CodecPacket packet{};
};

// Expected output of the library's coders: null means "no output, holder left alone".
using Expectation = std::vector<uint8_t> (*)(const Block &);

// The output is 320 codes whatever the input length. 100 bytes give 50 codes and 270 of silence, 3
// bytes give one code and drop the odd byte, and 1280 bytes are cut after their first 320 samples.
std::vector<uint8_t> ALaw(const Block &b) {
    std::vector<uint8_t> out(320, kG711ALawSilence);
    for (int i = 0; i < std::min(320, static_cast<int>(b.data.size()) / 2); ++i)
        out[i] = G711EncodeALawSample(b.Sample(i));
    return out;
}
std::vector<uint8_t> ULaw(const Block &b) {
    std::vector<uint8_t> out(320, kG711ULawSilence);
    for (int i = 0; i < std::min(320, static_cast<int>(b.data.size()) / 2); ++i)
        out[i] = G711EncodeULawSample(b.Sample(i));
    return out;
}
std::vector<uint8_t> Copy(const Block &b) { return b.data; }
// An empty result is not the same as a null Expectation: the holder must still be set, with
// linesize[0] equal to 0.
std::vector<uint8_t> Nothing(const Block &) { return {}; }

struct Case {
    const char *name;
    bool external;  // CExternEncoder, else CEncoder
    // A plain int, so that rows can hold ids outside the named constants, such as 12345 and -7.
    int codecId;
    int initResult;
    const char *initError;
    int encodeResult;
    Expectation expected;  // null: the holder is not set
};

// Rows whose Init fails still go through Encode and Close. The AAC row opens, yet its Encode
// returns -1 for every block and leaves the holder alone.
const Case kCases[] = {
    {"G.711 A-law", true, ENCODER_CODEC_G711A, 0, "", 0, ALaw},
    {"G.711 mu-law", true, ENCODER_CODEC_G711U, 0, "", 0, ULaw},
    {"PCM copy", true, ENCODER_CODEC_PCM_COPY, 0, "", 0, Copy},
    {"placeholder", true, ENCODER_CODEC_PLACEHOLDER, 0, "", 0, Nothing},
    {"unknown id, own coders", true, 12345, 0, "", 0, Nothing},
    {"AAC", false, ENCODER_CODEC_AAC, 0, "", -1, nullptr},
    {"none", false, ENCODER_CODEC_NONE, -1, "could not open codec\n", -1, nullptr},
    {"unknown id, FFmpeg", false, 12345, -1, "could not open codec\n", -1, nullptr},
    {"out-of-range id, FFmpeg", false, -7, -1, "could not open codec\n", -1, nullptr},
};

TEST(EncoderTest, EveryCodecIdOnBlocksOfEverySize) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CEncoder> encoder =
            c.external ? std::make_unique<CExternEncoder>() : std::make_unique<CEncoder>();
        // The capture spans Init alone, and the text must match exactly, so an unexpected message
        // fails a row that should open quietly.
        testing::internal::CaptureStderr();
        EXPECT_EQ(encoder->Init(c.codecId, 8000, 16, 1, 16000), c.initResult);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.initError);

        FramePtr holder(av_frame_alloc());
        // One encoder takes all the sizes in this order. The short blocks after 1280 show that
        // codes from an earlier, longer block do not stay behind where silence belongs.
        for (int bytes : {640, 1280, 100, 3, 0, 5000}) {
            SCOPED_TRACE(bytes);
            const Block block(bytes);
            // Values that no successful Encode leaves, so an untouched holder can be told from one
            // set to zero bytes.
            holder->data[0] = nullptr;
            holder->linesize[0] = -99;
            EXPECT_EQ(encoder->Encode(&block.packet, holder.get()), c.encodeResult);
            if (c.expected == nullptr) {
                EXPECT_EQ(holder->data[0], nullptr);
                EXPECT_EQ(holder->linesize[0], -99);
                continue;
            }
            const std::vector<uint8_t> expected = c.expected(block);
            // These two stop the test on failure, because the comparison below reads
            // expected.size() bytes through the pointer. The pointer must be set even when that
            // size is 0.
            ASSERT_NE(holder->data[0], nullptr);
            ASSERT_EQ(holder->linesize[0], static_cast<int>(expected.size()));
            EXPECT_EQ(std::vector<uint8_t>(holder->data[0], holder->data[0] + expected.size()),
                      expected);
        }
        EXPECT_EQ(encoder->Close(), 0);
    }
}

TEST(EncoderTest, NullBlocksGiveNoCrash) {
    FramePtr holder(av_frame_alloc());
    CExternEncoder alaw;
    alaw.Init(ENCODER_CODEC_G711A, 8000, 16, 1, 16000);
    CodecPacket missing{};
    missing.length = 640;  // and no data
    // A length without data counts as no samples: the result is a full frame of 320 silence codes,
    // not an error.
    EXPECT_EQ(alaw.Encode(&missing, holder.get()), 0);
    EXPECT_EQ(holder->linesize[0], 320);
    EXPECT_EQ(holder->data[0][319], kG711ALawSilence);
    EXPECT_EQ(alaw.Encode(nullptr, holder.get()), 0);

    CEncoder aac;
    ASSERT_EQ(aac.Init(ENCODER_CODEC_AAC, 8000, 16, 1, 16000), 0);
    EXPECT_EQ(aac.Encode(&missing, holder.get()), -1);
    EXPECT_EQ(aac.Encode(nullptr, holder.get()), -1);
}

TEST(EncoderTest, PcmCopyGrowsItsBufferToTheLongestBlock) {
    CExternEncoder encoder;
    ASSERT_EQ(encoder.Init(ENCODER_CODEC_PCM_COPY, 8000, 16, 1, 16000), 0);
    FramePtr holder(av_frame_alloc());
    const Block big(10000);
    ASSERT_EQ(encoder.Encode(&big.packet, holder.get()), 0);
    EXPECT_EQ(holder->linesize[0], 10000);
    // Kept to compare after the next call. The bytes are checked now because the shorter block
    // will overwrite the start of this buffer.
    const uint8_t *grown = holder->data[0];
    EXPECT_EQ(std::vector<uint8_t>(grown, grown + 10000), big.data);

    const Block small(640);
    ASSERT_EQ(encoder.Encode(&small.packet, holder.get()), 0);
    EXPECT_EQ(holder->data[0], grown);  // the same 10000-byte buffer
    EXPECT_EQ(holder->linesize[0], 640);
    EXPECT_EQ(std::vector<uint8_t>(grown, grown + 640), small.data);
}

TEST(EncoderTest, SecondInitOfAnOpenEncoderOpensNothing) {
    CEncoder encoder;
    ASSERT_EQ(encoder.Init(ENCODER_CODEC_AAC, 8000, 16, 1, 16000), 0);
    testing::internal::CaptureStderr();
    // ENCODER_CODEC_NONE makes Init fail with -1 on a closed encoder, so 0 and no text here mean
    // that the open encoder returned before looking at the id.
    EXPECT_EQ(encoder.Init(ENCODER_CODEC_NONE, 8000, 16, 1, 16000), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(encoder.Close(), 0);
    EXPECT_EQ(encoder.Close(), 0);
}

// Sample sizes whose frame does not fit in an int fail the open instead of overflowing, and a
// failed Init leaves no context behind that would make the next Init report success.
TEST(EncoderTest, FailedInitsLeaveTheEncoderClosed) {
    struct Case {
        int bitsPerSample;
        int channels;
    };
    // INT_MAX bits are 268435455 bytes a sample, and 1024 of those are far beyond an int. With 32
    // bits, four bytes times INT_MAX channels is too large before the frame length even counts.
    for (const Case &c : {Case{INT_MAX, 1}, Case{32, INT_MAX}}) {
        SCOPED_TRACE(testing::Message()
                     << c.bitsPerSample << " bits, " << c.channels << " channels");
        CEncoder encoder;
        testing::internal::CaptureStderr();
        EXPECT_EQ(encoder.Init(ENCODER_CODEC_AAC, 8000, c.bitsPerSample, c.channels, 16000), -1);
        EXPECT_NE(testing::internal::GetCapturedStderr(), "");
        testing::internal::CaptureStderr();
        // A context left by the failed Init would make this return 0, as it does for an open
        // encoder.
        EXPECT_EQ(encoder.Init(ENCODER_CODEC_NONE, 8000, 16, 1, 16000), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "could not open codec\n");
        EXPECT_EQ(encoder.Init(ENCODER_CODEC_AAC, 8000, 16, 1, 16000), 0);
    }
}

TEST(EncoderTest, EncodeBufferedCollectsWholeFrames) {
    CEncoder encoder;
    ASSERT_EQ(encoder.Init(ENCODER_CODEC_AAC, 8000, 16, 1, 16000), 0);  // 1024 samples a frame
    std::vector<uint8_t> pcm(4096, 7);
    FramePtr holder(av_frame_alloc());

    // The fields are the read position, the start of the buffer and the bytes left. Once
    // everything is taken, the read position goes back to the start, not to 100 + 1000.
    EncodeCursor cursor{pcm.data() + 100, pcm.data(), 1000};
    EXPECT_EQ(encoder.EncodeBuffered(&cursor, holder.get()), -1);  // all taken, frame not full
    EXPECT_EQ(cursor.readPosition, pcm.data());
    EXPECT_EQ(cursor.remaining, 0);

    // A frame is 1024 samples of 2 bytes, 2048 in all. The first call left 1000 in it, so this one
    // takes 1048 and leaves 1500 - 1048 = 452. Both calls return -1, so only the cursor tells a
    // full frame from a partly filled one.
    cursor = {pcm.data(), pcm.data(), 1500};
    EXPECT_EQ(encoder.EncodeBuffered(&cursor, holder.get()), -1);  // full frame, nothing produced
    EXPECT_EQ(cursor.readPosition, pcm.data() + 1048);
    EXPECT_EQ(cursor.remaining, 452);
    EXPECT_EQ(holder->data[0], nullptr);
}

// FFmpeg's PCM encoder has no fixed frame size, so the frame holds no bytes: an empty cursor
// (no buffer at all) is taken without touching its null pointer.
TEST(EncoderTest, EncodeBufferedWithAnEmptyFrame) {
    CEncoder encoder;
    ASSERT_EQ(encoder.Init(AV_CODEC_ID_PCM_S16LE, 8000, 16, 1, 16000), 0);
    FramePtr holder(av_frame_alloc());
    EncodeCursor cursor{nullptr, nullptr, 0};
    EXPECT_EQ(encoder.EncodeBuffered(&cursor, holder.get()), -1);
    EXPECT_EQ(cursor.remaining, 0);
}

}  // namespace
