// G.726 ADPCM at 16, 24, 32 and 40 kbit/s (8000 samples per second) in the standard's
// fixed-point arithmetic, 14-bit linear samples inside. Codes travel packed most significant
// bit first; bits that do not make a whole code stay in the state for the next call.
#pragma once

#include <cstdint>

struct G726State;

// Codes one 14-bit sample / decodes one code of the state's rate.
using G726SampleEncoder = int (*)(G726State *state, int sample14);
using G726CodeDecoder = int (*)(G726State *state, int code);

struct G726State {
    int32_t bitRate;      // 16000, 24000, 32000 or 40000
    int32_t bitsPerCode;  // 2, 3, 4 or 5
    int32_t yl;           // slow (locked) quantiser scale factor
    int16_t yu;           // fast (unlocked) quantiser scale factor, 544..5120
    int16_t dms;          // short-term average of F(I)
    int16_t dml;          // long-term average of F(I)
    int16_t ap;           // speed control
    int16_t a[2];         // pole predictor coefficients
    int16_t b[6];         // zero predictor coefficients
    int16_t pk[2];        // signs of the last two partial reconstructed signals (1 = negative)
    int16_t dq[6];        // last six quantised differences, floating format
    int16_t sr[2];        // last two reconstructed signals, floating format
    int16_t td;           // tone detect, 0 or 1
    uint32_t bitBuffer;   // packing / unpacking bit buffer
    int32_t bitsHeld;     // bits held in bitBuffer
    G726SampleEncoder encoder;
    G726CodeDecoder decoder;
};

// What G726Create gives: the state, null when the type is not one of 4 to 7.
struct G726Handle {
    G726State *state;
};

// Type 4, 5, 6 or 7 makes a state for 16, 24, 32 or 40 kbit/s; any other type gives a handle
// with a null state. Null only when memory for the handle cannot be had.
G726Handle *G726Create(int type);
// Frees the state, then the handle; null is ignored.
void G726Destroy(G726Handle *handle);

// Decodes the n bytes (with the bits kept from the previous call) into samples and returns the
// number written: at most (8 * n + bitsPerCode - 1) / bitsPerCode. A null state gives 0.
int G726Decode(G726State *state, int16_t *samples, const uint8_t *codes, int n);
// Codes n samples and returns the number of bytes written; leftover bits stay in the state.
// A null state gives 0.
int G726Encode(G726State *state, uint8_t *codes, const int16_t *samples, int n);

// Per-code coders of each rate. Decoders return the 16-bit sample; encoders take the 14-bit
// sample (the 16-bit one shifted right by 2) and return the code.
int G726DecodeCode16(G726State *state, int code);
int G726DecodeCode24(G726State *state, int code);
int G726DecodeCode32(G726State *state, int code);
int G726DecodeCode40(G726State *state, int code);
int G726EncodeSample16(G726State *state, int sample14);
int G726EncodeSample24(G726State *state, int sample14);
int G726EncodeSample32(G726State *state, int sample14);
int G726EncodeSample40(G726State *state, int sample14);

// Core operations shared by the coders.
// FMULT: an is a predictor coefficient already shifted right by 2, srn a value in the
// floating format.
int G726ScaledMultiply(int an, int srn);
// Sum of the six zero-predictor terms.
int G726ZeroPredictor(const G726State *state);
// Adapts scale factors, speed control and predictor after one code.
void G726UpdateState(G726State *state, int y, int wi, int fi, int dq, int sr, int dqsez);
