/*
 * Checks the IMA ADPCM encoder and decoder against FFmpeg's ADPCM_IMA_SSI codec and against a few
 * hand-sized values. Pseudo-random bytes drive the decoder and a synthetic waveform drives the
 * encoder, both from fixed seeds so that a failure repeats. An ImaAdpcmState passed from call to
 * call carries the prediction, so the tests also compare the final state and cut the data into
 * pieces to show that the cuts leave no trace.
 */
#include "codecs/speech/ImaAdpcm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "FfmpegAudio.h"

namespace {

std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    // Draws int because the standard does not allow uint8_t as the type of this distribution.
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<uint8_t> bytes(n);
    for (auto &b : bytes)
        b = static_cast<uint8_t>(byte(rng));
    return bytes;
}

// A slow amplitude-modulated sine with noise, plus a loud fast tone in every second block of 3000
// samples (3000 to 5999 is the first), so that the step size has to rise and fall.
std::vector<int16_t> TestSignal(size_t n) {
    std::mt19937 rng(20);
    std::normal_distribution<double> noise(0.0, 2000.0);
    std::vector<int16_t> samples(n);
    for (size_t i = 0; i < n; ++i) {
        const double v = 20000 * std::sin(i * 0.05) * std::sin(i * 0.0007) + noise(rng) +
                         ((i / 3000) % 2 ? 30000 * std::sin(i * 0.9) : 0.0);
        // The two sines can add up to nearly 50000 before noise; clamping comes first because
        // converting an out-of-range double to int16_t is undefined.
        samples[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    }
    return samples;
}

TEST(ImaAdpcmTest, DecodingMatchesFfmpegAcrossPackets) {
    qktest::FfmpegAudioDecoder ffmpeg(AV_CODEC_ID_ADPCM_IMA_SSI);
    // Neither this state nor the FFmpeg decoder is reset between packets, so an error in one
    // packet carries into the following ones.
    ImaAdpcmState state{};
    std::mt19937 rng(4);
    std::uniform_int_distribution<int> length(1, 300);
    for (int packet = 0; packet < 60; ++packet) {
        const std::vector<uint8_t> bytes = RandomBytes(length(rng), packet);
        const std::vector<int16_t> expected = ffmpeg.Decode(bytes);
        std::vector<int16_t> decoded(2 * bytes.size());
        ASSERT_EQ(
            ImaAdpcmDecode(decoded.data(), bytes.data(), static_cast<int>(bytes.size()), &state),
            static_cast<int>(2 * bytes.size()));
        ASSERT_EQ(decoded, expected) << "packet " << packet;
        // The IMA step table has 89 entries, so an index outside 0 to 88 would read beyond it.
        ASSERT_GE(state.stepIndex, 0);
        ASSERT_LE(state.stepIndex, 88);
    }
}

TEST(ImaAdpcmTest, EncodingMatchesFfmpeg) {
    const std::vector<int16_t> signal = TestSignal(2048 * 6);
    const std::vector<uint8_t> expected =
        qktest::FfmpegEncodeAudio(AV_CODEC_ID_ADPCM_IMA_SSI, signal);
    ImaAdpcmState state{};
    std::vector<uint8_t> coded(signal.size() / 2);
    // In pieces of even length, the state carried from one call to the next.
    for (size_t start = 0; start < signal.size(); start += 1000) {
        // 12288 samples make twelve pieces of 1000 and a last one of 288. Two samples share a
        // byte, so an odd piece would leave a half-filled byte in the middle of the stream.
        const int n = static_cast<int>(std::min<size_t>(1000, signal.size() - start));
        ASSERT_EQ(ImaAdpcmEncode(signal.data() + start, coded.data() + start / 2, n, &state),
                  n / 2);
    }
    EXPECT_EQ(coded, expected);

    // Decoding the codes from the same start reproduces the encoder's predicted values.
    ImaAdpcmState decoderState{};
    std::vector<int16_t> decoded(signal.size());
    ImaAdpcmDecode(decoded.data(), coded.data(), static_cast<int>(coded.size()), &decoderState);
    EXPECT_EQ(decoderState.predictedSample, state.predictedSample);
    EXPECT_EQ(decoderState.stepIndex, state.stepIndex);
}

TEST(ImaAdpcmTest, SplitDecodingEqualsOneShot) {
    const std::vector<uint8_t> bytes = RandomBytes(5000, 99);
    ImaAdpcmState whole{};
    std::vector<int16_t> expected(2 * bytes.size());
    ImaAdpcmDecode(expected.data(), bytes.data(), static_cast<int>(bytes.size()), &whole);

    std::mt19937 rng(1);
    std::uniform_int_distribution<int> run(0, 40);
    ImaAdpcmState split{};
    std::vector<int16_t> decoded(2 * bytes.size());
    for (size_t at = 0; at < bytes.size();) {
        // A run of 0 is possible: that call must leave the state alone, and the loop simply draws
        // again.
        const int n = static_cast<int>(std::min<size_t>(run(rng), bytes.size() - at));
        ImaAdpcmDecode(decoded.data() + 2 * at, bytes.data() + at, n, &split);
        at += n;
    }
    EXPECT_EQ(decoded, expected);
    EXPECT_EQ(split.predictedSample, whole.predictedSample);
    EXPECT_EQ(split.stepIndex, whole.stepIndex);
}

TEST(ImaAdpcmTest, KnownValuesFromAZeroedState) {
    struct DecodeCase {
        uint8_t byte;
        int16_t first, second, predicted;
        int8_t index;
    };
    // For 0x77 the first step is 7, giving 7 + 3 + 1 + 0 = 11 and index 8; there the step is 16,
    // giving 16 + 8 + 4 + 2 = 30, hence 41 and index 16. For 0x00 the index would drop below 0 and
    // is held there.
    for (const DecodeCase &c : {DecodeCase{0x00, 0, 0, 0, 0}, DecodeCase{0x77, 11, 41, 41, 16}}) {
        ImaAdpcmState state{};
        int16_t out[2];
        ASSERT_EQ(ImaAdpcmDecode(out, &c.byte, 1, &state), 2);
        EXPECT_EQ(out[0], c.first);
        EXPECT_EQ(out[1], c.second);
        EXPECT_EQ(state.predictedSample, c.predicted);
        EXPECT_EQ(state.stepIndex, c.index);
    }

    // Far more than the first steps can reach, so both codes saturate at 7.
    const int16_t samples[2] = {1000, 1000};
    ImaAdpcmState one{};
    // Starts non-zero so that a low nibble left unwritten would show.
    uint8_t byte = 0xEE;
    EXPECT_EQ(ImaAdpcmEncode(samples, &byte, 1, &one), 1);
    EXPECT_EQ(byte, 0x70);  // an odd last sample leaves the low nibble 0
    EXPECT_EQ(one.predictedSample, 11);
    EXPECT_EQ(one.stepIndex, 8);
    ImaAdpcmState two{};
    EXPECT_EQ(ImaAdpcmEncode(samples, &byte, 2, &two), 1);
    EXPECT_EQ(byte, 0x77);
    EXPECT_EQ(two.predictedSample, 41);
    EXPECT_EQ(two.stepIndex, 16);

    ImaAdpcmState untouched{123, 45};
    EXPECT_EQ(ImaAdpcmDecode(nullptr, nullptr, 0, &untouched), 0);
    EXPECT_EQ(ImaAdpcmEncode(nullptr, nullptr, -1, &untouched), 0);
    EXPECT_EQ(untouched.predictedSample, 123);
    EXPECT_EQ(untouched.stepIndex, 45);
}

}  // namespace
