#pragma once

#include <cstddef>

// Copies n bytes from source to destination (regions do not overlap, no alignment needed):
// n / 64 blocks of 64 bytes, then the remaining bytes.
void FastMemcpy(void *destination, const void *source, size_t n);
