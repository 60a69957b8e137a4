#include "codec/FastMemcpy.h"

#include <cstdint>
#include <cstring>

void FastMemcpy(void *destination, const void *source, size_t n) {
    auto *dst = static_cast<unsigned char *>(destination);
    const auto *src = static_cast<const unsigned char *>(source);
    size_t blocks = n / 64;
    for (size_t i = 0; i < blocks; ++i) {
        // Eight 8-byte moves; memcpy of a fixed size compiles to wide unaligned moves.
        uint64_t block[8];
        std::memcpy(block, src, 64);
        std::memcpy(dst, block, 64);
        src += 64;
        dst += 64;
    }
    std::memcpy(dst, src, n % 64);
}
