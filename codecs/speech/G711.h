// G.711 A-law and mu-law coding of 16-bit PCM (8000 Hz mono), one code byte per sample.
#pragma once

#include <cstdint>

// Number of samples in one 40 ms block at 8000 Hz: what the block encoders always write.
constexpr int kG711BlockSamples = 320;

// Codes of a silent sample (0).
constexpr uint8_t kG711ALawSilence = 0xD5;
constexpr uint8_t kG711ULawSilence = 0xFF;

// Block encoders: code the first min(sampleCount, 320) samples and fill the rest of the 320
// output bytes with the code of silence, so a short block still gives one whole 40 ms packet.
// A negative or zero count gives 320 bytes of silence. codes must hold 320 bytes.
void G711EncodeALaw320(const int16_t *samples, int sampleCount, uint8_t *codes);
void G711EncodeULaw320(const int16_t *samples, int sampleCount, uint8_t *codes);

// Decoders: write n samples and return 2 * n, the PCM length in bytes.
int G711DecodeALaw(const uint8_t *codes, unsigned n, int16_t *samples);
int G711DecodeULaw(const uint8_t *codes, unsigned n, int16_t *samples);

// Single-sample forms of the coders above.
uint8_t G711EncodeALawSample(int16_t sample);
uint8_t G711EncodeULawSample(int16_t sample);
int16_t G711DecodeALawSample(uint8_t code);
int16_t G711DecodeULawSample(uint8_t code);
