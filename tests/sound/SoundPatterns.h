// Test sound: blocks of 16-bit PCM with no zero sample, so that they stand out from silence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A block of `bytes` bytes, different for each `seed`.
inline std::vector<uint8_t> Pattern(size_t bytes, uint32_t seed) {
    std::vector<uint8_t> data(bytes);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        x = x * 1103515245u + 12345u;
        int16_t s = static_cast<int16_t>((x >> 16) | 1);
        data[i] = static_cast<uint8_t>(s & 0xFF);
        data[i + 1] = static_cast<uint8_t>((s >> 8) & 0xFF);
    }
    return data;
}

inline std::vector<int16_t> Samples(const std::vector<uint8_t> &bytes) {
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return samples;
}
