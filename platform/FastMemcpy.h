#pragma once

#include <cstddef>

// Copies n bytes from source to destination (regions do not overlap, no alignment needed),
// for packet payloads and picture rows.
void FastMemcpy(void *destination, const void *source, size_t n);
