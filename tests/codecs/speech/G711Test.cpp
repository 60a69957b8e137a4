/*
 * Checks the G.711 coders from three sides: the encoders against formulas written out here, the
 * decoders against FFmpeg, and both against each other by a round trip. The input range is small
 * enough to try all 65536 samples and all 256 codes. The block encoders are then compared with the
 * single-sample ones, which the earlier tests have covered.
 */
#include "codecs/speech/G711.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <vector>

#include "FfmpegAudio.h"

namespace {

// G.711 segment formulas, written from the code layout: A-law codes the 13-bit magnitude
// (s >> 3, negatives as -v - 1) as segment = position of its top bit above bit 4, mantissa =
// the four bits below the top bit; mu-law biases the 14-bit magnitude (negatives as -v) by 33
// and does the same above bit 5. The even bits of A-law are inverted, the magnitude bits of mu-law.
uint8_t ReferenceALaw(int16_t sample) {
    // The shift rounds towards minus infinity, so -1 becomes -1 and then magnitude 0 with the
    // negative sign, apart from the code of +0.
    int v = sample >> 3;
    const bool positive = v >= 0;
    if (!positive)
        v = -v - 1;
    int code;
    if (v >= 4096) {
        code = 0x7F;
    } else if (v < 32) {
        // Segment 0 has the same step of 2 as segment 1, hence a plain shift and no leading bit to
        // strip.
        code = v >> 1;
    } else {
        const int top = std::bit_width(static_cast<unsigned>(v)) - 1;  // 5..11
        const int segment = top - 4;
        // Sample 1000 gives v = 125, top = 6, segment 2 and mantissa 15, so 0x2F; inverting the
        // even bits and adding the sign gives 0xFA.
        code = (segment << 4) | ((v >> (top - 4)) & 0x0F);
    }
    return static_cast<uint8_t>((positive ? 0x80 : 0x00) | (code ^ 0x55));
}

uint8_t ReferenceULaw(int16_t sample) {
    int v = sample >> 2;
    const bool positive = v >= 0;
    if (!positive)
        v = -v;
    // The clip keeps the biased value at 8192 or less. The bias guarantees a bit at position 5 or
    // above, so small values need no branch of their own.
    v = std::min(v, 8159) + 33;  // 33..8192
    int code;
    if (v >= 8192) {
        code = 0x7F;
    } else {
        const int top = std::bit_width(static_cast<unsigned>(v)) - 1;  // 5..12
        const int segment = top - 5;
        // Sample 1000 gives 250 + 33 = 283, top = 8, segment 3 and mantissa 1, so 0x31, which is
        // sent as 0xCE.
        code = (segment << 4) | ((v >> (top - 4)) & 0x0F);
    }
    return static_cast<uint8_t>((positive ? 0x80 : 0x00) | (~code & 0x7F));
}

TEST(G711Test, EncodersFollowTheSegmentFormulasForEverySample) {
    // Counts in int, because an int16_t could never exceed 32767 and the loop would not end.
    for (int s = -32768; s <= 32767; ++s) {
        const auto sample = static_cast<int16_t>(s);
        ASSERT_EQ(G711EncodeALawSample(sample), ReferenceALaw(sample)) << s;
        ASSERT_EQ(G711EncodeULawSample(sample), ReferenceULaw(sample)) << s;
    }
}

TEST(G711Test, DecodersMatchFfmpegForEveryCode) {
    std::vector<uint8_t> codes(256);
    for (int c = 0; c < 256; ++c)
        codes[c] = static_cast<uint8_t>(c);
    struct Case {
        AVCodecID id;
        int (*decode)(const uint8_t *, unsigned, int16_t *);
    };
    for (const Case &c : {Case{AV_CODEC_ID_PCM_ALAW, G711DecodeALaw},
                          Case{AV_CODEC_ID_PCM_MULAW, G711DecodeULaw}}) {
        qktest::FfmpegAudioDecoder ffmpeg(c.id);
        const std::vector<int16_t> expected = ffmpeg.Decode(codes);
        std::vector<int16_t> decoded(256);
        // The return value counts bytes, two for each of the 256 samples.
        EXPECT_EQ(c.decode(codes.data(), 256, decoded.data()), 512);
        EXPECT_EQ(decoded, expected);
    }
}

TEST(G711Test, EncodingADecodedValueGivesItsCodeBack) {
    for (int c = 0; c < 256; ++c) {
        const auto code = static_cast<uint8_t>(c);
        EXPECT_EQ(G711EncodeALawSample(G711DecodeALawSample(code)), code) << c;
        // 0x7F and 0xFF both mean 0, which codes as 0xFF.
        EXPECT_EQ(G711EncodeULawSample(G711DecodeULawSample(code)), c == 0x7F ? 0xFF : code) << c;
    }
}

TEST(G711Test, EdgeValues) {
    EXPECT_EQ(G711EncodeALawSample(0), 0xD5);
    EXPECT_EQ(G711EncodeALawSample(32767), 0xAA);
    EXPECT_EQ(G711EncodeALawSample(-32768), 0x2A);
    // A-law has no level at zero: silence codes as 0xD5 and comes back as 8.
    EXPECT_EQ(G711DecodeALawSample(0xD5), 8);
    EXPECT_EQ(G711DecodeALawSample(0x55), -8);
    EXPECT_EQ(G711DecodeALawSample(0xAA), 32256);
    EXPECT_EQ(G711DecodeALawSample(0x2A), -32256);
    EXPECT_EQ(G711EncodeULawSample(0), 0xFF);
    EXPECT_EQ(G711EncodeULawSample(32767), 0x80);
    EXPECT_EQ(G711EncodeULawSample(-32768), 0x00);
    EXPECT_EQ(G711DecodeULawSample(0xFF), 0);
    EXPECT_EQ(G711DecodeULawSample(0x7F), 0);
    EXPECT_EQ(G711DecodeULawSample(0x80), 32124);
    EXPECT_EQ(G711DecodeULawSample(0x00), -32124);

    // A count of 0 must neither read the null input nor write the output.
    int16_t untouched = 1234;
    EXPECT_EQ(G711DecodeALaw(nullptr, 0, &untouched), 0);
    EXPECT_EQ(G711DecodeULaw(nullptr, 0, &untouched), 0);
    EXPECT_EQ(untouched, 1234);
}

TEST(G711Test, BlockEncodersCodeAtMost320SamplesAndPadWithSilence) {
    struct Case {
        void (*encode)(const int16_t *, int, uint8_t *);
        uint8_t (*sample)(int16_t);
        uint8_t silence;
    };
    const Case cases[] = {{G711EncodeALaw320, G711EncodeALawSample, kG711ALawSilence},
                          {G711EncodeULaw320, G711EncodeULawSample, kG711ULawSilence}};
    for (const Case &c : cases) {
        // Covers an empty, short, exact and overlong block; a negative count behaves as 0 and
        // gives pure silence.
        for (int count : {0, 1, 100, 319, 320, 640, -5}) {
            // Exactly count samples on the heap, so that reading past them shows under ASan.
            std::vector<int16_t> samples(std::max(count, 0));
            for (size_t i = 0; i < samples.size(); ++i)
                samples[i] = static_cast<int16_t>(i * 97 - 15000);
            std::vector<uint8_t> codes(320, 0x11);
            c.encode(samples.data(), count, codes.data());
            for (int i = 0; i < 320; ++i) {
                // The test of i against count comes first, so samples is not indexed past its end.
                ASSERT_EQ(codes[i], i < count ? c.sample(samples[i]) : c.silence)
                    << count << " " << i;
            }
        }
    }
}

}  // namespace
