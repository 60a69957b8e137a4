/*
 * Converts 16-bit PCM samples to logarithmic 8-bit codes and back, one sample at a time, with no
 * state kept between calls. An encoder splits off the sign, takes the segment from the magnitude's
 * bit width, adds four mantissa bits and XORs a mask that also carries the sign. A decoder undoes
 * the mask and rebuilds a value from segment and mantissa. The block functions only loop over
 * these single-sample forms.
 */
#include "codecs/speech/G711.h"

#include <algorithm>
#include <bit>

namespace {

// Segment of a magnitude: the first of the eight segments whose upper end is >= value, 8 when
// there is none. The ends are 2^(k + firstEndBits) - 1 for k = 0..7 (A-law 0x1F..0xFFF, 5 bits
// first; mu-law 0x3F..0x1FFF, 6 bits first), so the segment follows from the value's bit width.
inline int FindSegment(int value, int firstEndBits) {
    return std::max(0,
                    static_cast<int>(std::bit_width(static_cast<unsigned>(value))) - firstEndBits);
}

}  // namespace

// For example, 1000 gives value 125, seven bits wide and so segment 2, with mantissa 15; 0x2F ^
// 0xD5 is 0xFA, which G711DecodeALawSample turns into 1008.
uint8_t G711EncodeALawSample(int16_t sample) {
    int value = sample >> 3;  // 13-bit range
    int mask = 0xD5;
    if (value < 0) {
        mask = 0x55;
        // The extra -1 maps -4096 to 4095 and -1 to 0, so both signs use magnitudes 0..4095.
        value = -value - 1;
    }
    const int segment = FindSegment(value, 5);
    if (segment >= 8) {
        return static_cast<uint8_t>(0x7F ^ mask);
    }
    // Segments 0 and 1 have the same step, hence the same shift by 1.
    const int mantissa = (segment < 2 ? value >> 1 : value >> segment) & 0x0F;
    return static_cast<uint8_t>(((segment << 4) | mantissa) ^ mask);
}

uint8_t G711EncodeULawSample(int16_t sample) {
    int value = sample >> 2;  // 14-bit range
    int mask = 0xFF;
    if (value < 0) {
        mask = 0x7F;
        value = -value;
    }
    // A clipped magnitude becomes 8192, one past the last segment end, and so takes the branch for
    // segment 8 below.
    value = std::min(value, 8159) + 33;  // add the bias
    const int segment = FindSegment(value, 6);
    if (segment >= 8) {
        return static_cast<uint8_t>(0x7F ^ mask);
    }
    const int mantissa = (value >> (segment + 1)) & 0x0F;
    return static_cast<uint8_t>(((segment << 4) | mantissa) ^ mask);
}

int16_t G711DecodeALawSample(uint8_t code) {
    const int a = code ^ 0x55;
    int t = (a & 0x0F) << 4;
    const int segment = (a >> 4) & 7;
    if (segment == 0) {
        // Half of the 16-wide step, which puts the result mid-step: 0xD5 decodes to 8, not 0.
        t += 8;
    } else if (segment == 1) {
        t += 0x108;
    } else {
        t = (t + 0x108) << (segment - 1);
    }
    return static_cast<int16_t>((a & 0x80) ? t : -t);
}

int16_t G711DecodeULawSample(uint8_t code) {
    const int u = static_cast<uint8_t>(~code);
    int t = ((u & 0x0F) << 3) + 0x84;
    t <<= (u >> 4) & 7;
    // The code was inverted above, so here a set bit 7 means a negative sample.
    return static_cast<int16_t>((u & 0x80) ? 0x84 - t : t - 0x84);
}

namespace {

template <uint8_t (*Encode)(int16_t)>
void EncodeBlock(const int16_t *samples, int sampleCount, uint8_t *codes, uint8_t silence) {
    const int coded = std::clamp(sampleCount, 0, kG711BlockSamples);
    for (int i = 0; i < coded; ++i) {
        codes[i] = Encode(samples[i]);
    }
    std::fill(codes + coded, codes + kG711BlockSamples, silence);
}

}  // namespace

void G711EncodeALaw320(const int16_t *samples, int sampleCount, uint8_t *codes) {
    EncodeBlock<G711EncodeALawSample>(samples, sampleCount, codes, kG711ALawSilence);
}

void G711EncodeULaw320(const int16_t *samples, int sampleCount, uint8_t *codes) {
    EncodeBlock<G711EncodeULawSample>(samples, sampleCount, codes, kG711ULawSilence);
}

int G711DecodeALaw(const uint8_t *codes, unsigned n, int16_t *samples) {
    for (unsigned i = 0; i < n; ++i) {
        samples[i] = G711DecodeALawSample(codes[i]);
    }
    return static_cast<int>(2 * n);
}

int G711DecodeULaw(const uint8_t *codes, unsigned n, int16_t *samples) {
    for (unsigned i = 0; i < n; ++i) {
        samples[i] = G711DecodeULawSample(codes[i]);
    }
    return static_cast<int>(2 * n);
}
