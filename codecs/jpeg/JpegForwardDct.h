#pragma once

// Forward DCT and quantisation of the JPEG writer, in single precision.

#include <cstdint>

// The floating-point forward DCT of Arai, Agui and Nakajima on one block in place (natural
// order): first each of the 8 rows, then each of the 8 columns. Coefficient (u, v) comes out as
// the T.81 DCT coefficient times 8 * s[u] * s[v]; the divisors remove that factor.
void JpegForwardDct(float block[64]);

// Quantises one transformed block: coefficient i times divisors[i], rounded with floor(x + 0.5),
// limited to -1024..1023 (a range no 8-bit block leaves); natural order in and out.
void JpegQuantizeBlock(const float coefficients[64], const float divisors[64],
                       int16_t quantized[64]);

// Level shift, DCT and quantisation of a row of `count` blocks: block b is made of the bytes
// rows[r][8 * b .. 8 * b + 7] for r = 0..7; its 64 coefficients go to quantized + 64 * b in
// natural order. Gives the same coefficients as JpegForwardDct and JpegQuantizeBlock on each
// block, with SSE2 where the target has it.
void JpegTransformBlockRow(const uint8_t *const rows[8], int count, const float divisors[64],
                           int16_t *quantized);
