// G.726 against spandsp's coder (linear samples, codes packed most significant bit first).
#include "codecs/speech/G726.h"

#include <gtest/gtest.h>

extern "C" {
#include <spandsp.h>
}

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

// Runs the G.726 coder beside spandsp's and demands identical output at all four rates. The
// reference gets its input in one call while the coder under test gets it in random runs, so
// adaptive state and half-filled bytes have to survive from call to call. Smart pointers release
// both kinds of state, also when an ASSERT leaves a test early. Other tests look into G726State
// directly for start values, held bits and the limits of the adaptation.
struct HandleDeleter {
    void operator()(G726Handle *handle) const { G726Destroy(handle); }
};
using HandlePtr = std::unique_ptr<G726Handle, HandleDeleter>;

struct SpanDeleter {
    void operator()(g726_state_t *state) const { g726_free(state); }
};
using SpanPtr = std::unique_ptr<g726_state_t, SpanDeleter>;

// Ties the type number that G726Create takes to the bit rate that spandsp takes. At 8000 samples
// per second the code width follows from the rate: 40000 / 8000 = 5 bits.
struct Rate {
    int type;
    int bitRate;
    int bits;
};
constexpr Rate kRates[] = {{4, 16000, 2}, {5, 24000, 3}, {6, 32000, 4}, {7, 40000, 5}};

SpanPtr MakeSpan(int bitRate) {
    // A null first argument makes spandsp allocate the state, which SpanDeleter later frees.
    return SpanPtr(g726_init(nullptr, bitRate, G726_ENCODING_LINEAR, G726_PACKING_LEFT));
}

// Splits [0, total) into runs of 0 to maxRun items.
std::vector<int> RandomSplits(int total, int maxRun, std::mt19937 &rng) {
    std::vector<int> runs;
    std::uniform_int_distribution<int> run(0, maxRun);
    for (int left = total; left > 0;) {
        // Runs of 0 are kept on purpose, so calls without input are exercised as well. The last
        // run is cut to what is left, so the runs add up to total.
        const int n = std::min(left, run(rng));
        runs.push_back(n);
        left -= n;
    }
    return runs;
}

// Speech-like test signal: a few sweeping tones with noise, up to full scale, with silent
// stretches, so that the scale factors travel their whole range.
std::vector<int16_t> TestSignal(int count, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 600.0);
    std::vector<int16_t> samples(count);
    for (int i = 0; i < count; ++i) {
        const double t = i / 8000.0;
        // Every fourth stretch of 4000 samples is silent, the first being 12000 to 15999.
        const double envelope = (i / 4000) % 4 == 3 ? 0.0 : 0.5 + 0.5 * std::sin(t * 1.7);
        double v = envelope * (14000 * std::sin(2 * M_PI * (200 + 900 * t) * t) +
                               9000 * std::sin(2 * M_PI * 1250 * t)) +
                   envelope * noise(rng);
        // Every third second is overdriven, starting with samples 16000 to 23999.
        if ((i / 8000) % 3 == 2) {
            v *= 3.0;  // overdriven: clipped at full scale
        }
        // The clamp has to come before the cast, since converting an out-of-range double to
        // int16_t is undefined.
        samples[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    }
    return samples;
}

TEST(G726Test, CreateGivesTheStartValues) {
    HandlePtr handle(G726Create(4));
    ASSERT_NE(handle, nullptr);
    const G726State *s = handle->state;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->bitRate, 16000);
    EXPECT_EQ(s->bitsPerCode, 2);
    EXPECT_EQ(s->yl, 34816);
    EXPECT_EQ(s->yu, 544);
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(s->dq[k], 32);
        EXPECT_EQ(s->b[k], 0);
    }
    EXPECT_EQ(s->sr[0], 32);
    EXPECT_EQ(s->sr[1], 32);
    // The OR is 0 only if every one of these fields is 0.
    EXPECT_EQ(s->a[0] | s->a[1] | s->pk[0] | s->pk[1] | s->dms | s->dml | s->ap | s->td, 0);
    EXPECT_EQ(s->bitBuffer, 0u);
    EXPECT_EQ(s->bitsHeld, 0);
    EXPECT_EQ(s->decoder, &G726DecodeCode16);
    EXPECT_EQ(s->encoder, &G726EncodeSample16);

    for (const Rate &rate : kRates) {
        HandlePtr h(G726Create(rate.type));
        ASSERT_NE(h->state, nullptr);
        EXPECT_EQ(h->state->bitRate, rate.bitRate);
        EXPECT_EQ(h->state->bitsPerCode, rate.bits);
    }
    // An unknown type still yields a handle, which must be destroyed like any other; only its
    // state is null.
    for (int type : {3, 8, 0, -1}) {
        HandlePtr h(G726Create(type));
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->state, nullptr) << type;
    }
    G726Destroy(nullptr);
    int16_t sample = 0;
    uint8_t code = 0;
    // Decoding and encoding accept that null state and report 0 items, so a caller who passes on
    // the state of an unknown type gets no output.
    EXPECT_EQ(G726Decode(nullptr, &sample, &code, 1), 0);
    EXPECT_EQ(G726Encode(nullptr, &code, &sample, 1), 0);
}

TEST(G726Test, DecodingMatchesSpandspAtEveryRateAcrossRandomSplits) {
    std::mt19937 rng(726);
    std::uniform_int_distribution<int> byte(0, 255);
    for (const Rate &rate : kRates) {
        SCOPED_TRACE(rate.bitRate);
        // Random codes first (they drive the step size to its top), then codes of a real
        // signal (which exercise the predictor).
        std::vector<uint8_t> codes(24000);
        for (int i = 0; i < 12000; ++i) {
            codes[i] = static_cast<uint8_t>(byte(rng));
        }
        {
            // As many samples as fill the second half of codes exactly: 48000 at 2 bits or 19200
            // at 5 bits both make 12000 bytes.
            const std::vector<int16_t> signal = TestSignal(12000 * 8 / rate.bits, 1);
            SpanPtr encoder = MakeSpan(rate.bitRate);
            g726_encode(encoder.get(), codes.data() + 12000, signal.data(),
                        static_cast<int>(signal.size()));
        }

        SpanPtr reference = MakeSpan(rate.bitRate);
        std::vector<int16_t> expected(codes.size() * 8 / rate.bits + 8);
        const int expectedCount = g726_decode(reference.get(), expected.data(), codes.data(),
                                              static_cast<int>(codes.size()));
        expected.resize(expectedCount);

        HandlePtr handle(G726Create(rate.type));
        std::vector<int16_t> decoded;
        int offset = 0;
        for (int run : RandomSplits(static_cast<int>(codes.size()), 7, rng)) {
            // Ample for the longest run: 7 bytes at 2 bits per code give 28 samples.
            int16_t out[64];
            const int count = G726Decode(handle->state, out, codes.data() + offset, run);
            // Up to bits - 1 bits may be waiting from the call before. At 5 bits, one byte can
            // complete two codes: 4 held bits and 8 new ones make 12.
            ASSERT_LE(count, (8 * run + rate.bits - 1) / rate.bits);
            decoded.insert(decoded.end(), out, out + count);
            offset += run;
        }
        ASSERT_EQ(decoded.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            ASSERT_EQ(decoded[i], expected[i]) << "sample " << i;
        }
    }
}

TEST(G726Test, EncodingMatchesSpandspAtEveryRateAcrossRandomSplits) {
    std::mt19937 rng(2726);
    const std::vector<int16_t> signal = TestSignal(40000, 7);
    for (const Rate &rate : kRates) {
        SCOPED_TRACE(rate.bitRate);
        SpanPtr reference = MakeSpan(rate.bitRate);
        // One byte per sample is more than enough, as a code has at most 5 bits.
        std::vector<uint8_t> expected(signal.size());
        const int expectedBytes = g726_encode(reference.get(), expected.data(), signal.data(),
                                              static_cast<int>(signal.size()));
        expected.resize(expectedBytes);

        HandlePtr handle(G726Create(rate.type));
        std::vector<uint8_t> coded;
        int offset = 0;
        for (int run : RandomSplits(static_cast<int>(signal.size()), 9, rng)) {
            // Nine samples of 5 bits and up to 7 held bits make 52 bits, so at most 6 bytes come
            // out.
            uint8_t out[16];
            const int count = G726Encode(handle->state, out, signal.data() + offset, run);
            coded.insert(coded.end(), out, out + count);
            offset += run;
        }
        // 40000 samples fill whole bytes at every rate, 25000 of them at 5 bits, so no code is
        // left waiting at the end.
        ASSERT_EQ(coded.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            ASSERT_EQ(coded[i], expected[i]) << "byte " << i;
        }
    }
}

TEST(G726Test, CodesArePackedMostSignificantBitFirst) {
    struct Case {
        int type;
        int bytes;
        int samples;
        int bitsKept;
    };
    // One byte at 5 bits gives one sample and keeps 3 bits; five bytes are 40 bits and come out
    // even at 8 samples.
    const Case cases[] = {
        {7, 5, 8, 0}, {7, 1, 1, 3}, {5, 3, 8, 0}, {4, 1, 4, 0}, {6, 1, 2, 0},
    };
    for (const Case &c : cases) {
        HandlePtr handle(G726Create(c.type));
        const uint8_t codes[5] = {0x12, 0x34, 0x56, 0x78, 0x9A};
        int16_t out[16];
        EXPECT_EQ(G726Decode(handle->state, out, codes, c.bytes), c.samples) << c.type;
        EXPECT_EQ(handle->state->bitsHeld, c.bitsKept) << c.type;
    }

    // The 3 bits kept at 40 kbit/s become the top bits of the next call's first code: decoding
    // 0x12 0x34 in two calls equals one call.
    HandlePtr whole(G726Create(7));
    HandlePtr split(G726Create(7));
    const uint8_t codes[2] = {0x12, 0x34};
    int16_t a[4], b[4];
    // 0x12 0x34 splits into 00010, 01000 and 11010 with one bit over. In the split calls the
    // second code joins the held 010 to the 00 that opens the next byte.
    ASSERT_EQ(G726Decode(whole->state, a, codes, 2), 3);
    ASSERT_EQ(G726Decode(split->state, b, codes, 1), 1);
    ASSERT_EQ(G726Decode(split->state, b + 1, codes + 1, 1), 2);
    EXPECT_EQ(std::vector<int16_t>(a, a + 3), std::vector<int16_t>(b, b + 3));

    // High nibble first at 32 kbit/s.
    HandlePtr fresh(G726Create(6));
    // Code 7 sits in the high nibble and code 0 in the low one, so the order of the two results
    // shows which nibble is read first.
    const uint8_t byte = 0x70;
    int16_t two[2];
    ASSERT_EQ(G726Decode(fresh->state, two, &byte, 1), 2);
    EXPECT_EQ(two[0], 88);
    EXPECT_EQ(two[1], 0);
}

TEST(G726Test, SilenceFromAFreshState) {
    const std::vector<int16_t> silence(400, 0);
    for (const Rate &rate : kRates) {
        HandlePtr handle(G726Create(rate.type));
        std::vector<uint8_t> coded(silence.size());
        const int n = G726Encode(handle->state, coded.data(), silence.data(), 400);
        // 400 codes fill whole bytes at each rate, from 100 bytes at 2 bits to 250 at 5 bits.
        ASSERT_EQ(n, 400 * rate.bits / 8);
        coded.resize(n);

        SpanPtr reference = MakeSpan(rate.bitRate);
        std::vector<uint8_t> expected(silence.size());
        expected.resize(g726_encode(reference.get(), expected.data(), silence.data(), 400));
        EXPECT_EQ(coded, expected) << rate.bitRate;

        // At 2 bits a zero sample starts out as code 0, and five bytes cover the first 20 samples.
        // At the other rates the code for silence has all its bits set, which packs to 0xFF
        // whatever the width.
        if (rate.bits == 2) {
            // Only the first bytes are 0x00: the predictor then drifts.
            for (int i = 0; i < 5; ++i) {
                EXPECT_EQ(coded[i], 0x00) << i;
            }
        } else {
            for (uint8_t c : coded) {
                ASSERT_EQ(c, 0xFF) << rate.bitRate;
            }
        }
    }
}

TEST(G726Test, LeftoverBitsWaitForTheNextSample) {
    HandlePtr handle(G726Create(6));
    const int16_t samples[4] = {1000, -2000, 3000, -4000};
    uint8_t out[4] = {};
    // Three 4-bit codes are 12 bits: one byte goes out and 4 bits stay in the state. The fourth
    // sample completes the second byte, so the caller must append each call's output at the place
    // the last one ended.
    EXPECT_EQ(G726Encode(handle->state, out, samples, 3), 1);
    EXPECT_EQ(handle->state->bitsHeld, 4);
    EXPECT_EQ(G726Encode(handle->state, out + 1, samples + 3, 1), 1);
    EXPECT_EQ(handle->state->bitsHeld, 0);

    SpanPtr reference = MakeSpan(32000);
    uint8_t expected[4] = {};
    ASSERT_EQ(g726_encode(reference.get(), expected, samples, 4), 2);
    EXPECT_EQ(out[0], expected[0]);
    EXPECT_EQ(out[1], expected[1]);
}

TEST(G726Test, ScaleFactorAndPoleStayWithinBoundsOnRandomCodes) {
    std::mt19937 rng(5102);
    for (const Rate &rate : kRates) {
        HandlePtr handle(G726Create(rate.type));
        G726State *s = handle->state;
        // Spans every code of the rate, 0 to 3 at 2 bits and 0 to 31 at 5 bits.
        std::uniform_int_distribution<int> code(0, (1 << rate.bits) - 1);
        for (int i = 0; i < 50000; ++i) {
            // Calls the rate's routine directly, without bit unpacking, so the state can be
            // checked after every single code.
            s->decoder(s, code(rng));
            // 544 is also the start value, so a fresh state already sits on the lower limit.
            ASSERT_GE(s->yu, 544);
            ASSERT_LE(s->yu, 5120);
            // The room for a[0] shrinks as a[1] grows: with a[1] at 0 it may reach 15360 either
            // way, with a[1] at 12288 only 3072.
            ASSERT_LE(std::abs(s->a[0]), 15360 - s->a[1]);
        }
    }
}

}  // namespace
