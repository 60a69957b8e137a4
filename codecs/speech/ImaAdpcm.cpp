/*
 * Converts between 16-bit samples and 4-bit codes by running one Predictor over a whole call. The
 * Predictor starts from the caller's state, takes the codes strictly in sequence because each one
 * moves the prediction and the step index used by the next, and is written back once at the end.
 * The encoder rebuilds the signal from its own codes just as the decoder does, so both sides stay
 * in step if they start from equal states.
 */
#include "codecs/speech/ImaAdpcm.h"

#include <algorithm>

namespace {

constexpr int kIndexAdjust[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

constexpr int kStepSize[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// The mask drops the sign bit, so only the magnitude moves the index; the clamp keeps it inside
// kStepSize.
int NextIndex(int index, int code) { return std::clamp(index + kIndexAdjust[code & 7], 0, 88); }

int ClampSample(int value) { return std::clamp(value, -32768, 32767); }

// The predictor of both directions, one code at a time.
struct Predictor {
    // The caller's index is clamped because Decode and Encode look up the table before NextIndex
    // first limits it.
    explicit Predictor(const ImaAdpcmState &state)
        : predicted(state.predictedSample), index(std::clamp<int>(state.stepIndex, 0, 88)) {}

    void Store(ImaAdpcmState *state) const {
        state->predictedSample = static_cast<int16_t>(predicted);
        state->stepIndex = static_cast<int8_t>(index);
    }

    int Decode(int code) {
        const int step = kStepSize[index];
        // The difference below still uses the old step. From index 0 (step 7), code 7 gives 0 + 7
        // + 3 + 1 = 11 and moves the index to 8, step 16.
        index = NextIndex(index, code);
        int diff = step >> 3;
        if (code & 4)
            diff += step;
        if (code & 2)
            diff += step >> 1;
        if (code & 1)
            diff += step >> 2;
        predicted = ClampSample((code & 8) ? predicted - diff : predicted + diff);
        return predicted;
    }

    int Encode(int sample) {
        const int step = kStepSize[index];
        int diff = sample - predicted;
        int sign = 0;
        if (diff < 0) {
            sign = 8;
            diff = -diff;
        }
        int code = 0;
        // Gathers the same sum that Decode forms from the finished code. With prediction 0 and
        // step 7, sample 10 sets bits 4 and 2, giving code 6 and a new prediction of 7 + 3 = 10.
        int vpdiff = step >> 3;
        if (diff >= step) {
            code = 4;
            diff -= step;
            vpdiff += step;
        }
        const int half = step >> 1;
        if (diff >= half) {
            code |= 2;
            diff -= half;
            vpdiff += half;
        }
        const int quarter = half >> 1;
        if (diff >= quarter) {
            code |= 1;
            vpdiff += quarter;
        }
        predicted = ClampSample(sign ? predicted - vpdiff : predicted + vpdiff);
        code |= sign;
        index = NextIndex(index, code);
        return code;
    }

    int predicted;
    int index;
};

}  // namespace

int ImaAdpcmDecode(int16_t *samples, const uint8_t *codes, int n, ImaAdpcmState *state) {
    if (n <= 0) {
        return 0;
    }
    Predictor predictor(*state);
    for (int i = 0; i < n; ++i) {
        samples[2 * i] = static_cast<int16_t>(predictor.Decode(codes[i] >> 4));
        samples[2 * i + 1] = static_cast<int16_t>(predictor.Decode(codes[i] & 0x0F));
    }
    predictor.Store(state);
    return 2 * n;
}

int ImaAdpcmEncode(const int16_t *samples, uint8_t *codes, int n, ImaAdpcmState *state) {
    if (n <= 0) {
        return 0;
    }
    Predictor predictor(*state);
    for (int i = 0; i < n; i += 2) {
        int byte = predictor.Encode(samples[i]) << 4;
        // The padding nibble does not pass through the predictor here, yet a decoder takes it as
        // code 0 and moves its state, so an odd n belongs only at the end of a stream.
        if (i + 1 < n) {
            byte |= predictor.Encode(samples[i + 1]);
        }
        codes[i / 2] = static_cast<uint8_t>(byte);
    }
    predictor.Store(state);
    return (n + 1) / 2;
}
