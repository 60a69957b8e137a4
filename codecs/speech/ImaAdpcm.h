// IMA (DVI) ADPCM: 4 bits per sample, two codes per byte, the first sample of a pair in the
// high nibble; no block headers. The predictor state carries from one call to the next.
#pragma once

#include <cstdint>

struct ImaAdpcmState {
    int16_t predictedSample;  // last predicted (decoded) sample
    int8_t stepIndex;         // index into the step-size table, 0..88
};

// Decodes n bytes into 2 * n samples; returns the sample count (2 * n), 0 when n <= 0.
int ImaAdpcmDecode(int16_t *samples, const uint8_t *codes, int n, ImaAdpcmState *state);

// Codes n samples into (n + 1) / 2 bytes and returns that count, 0 when n <= 0. An odd last
// sample makes a byte whose low nibble is 0.
int ImaAdpcmEncode(const int16_t *samples, uint8_t *codes, int n, ImaAdpcmState *state);
