/*
 * Checks a file's magic and keeps the header bytes behind it; the getters decode little-endian
 * numbers from them on each call, so Read comes first.
 */
#include "codec/RawStreamFileHeader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

namespace BasicCodec {

namespace {

int32_t LittleEndian32(const uint8_t *p) {
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                   uint32_t(p[3]) << 24);
}

struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};

}  // namespace

int RawStreamFileHeader::Read(const char *path) {
    // Cleared first, so bytes that a failed or short read does not supply count as 0. A short
    // header is still a success.
    std::memset(bytes, 0, sizeof bytes);
    if (path == nullptr)
        return -1;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
    if (!file)
        return -1;
    char magic[kMagicSize];
    if (std::fread(magic, 1, kMagicSize, file.get()) != kMagicSize)
        return -1;
    if (std::memcmp(magic, "QK", kMagicSize) != 0 && std::memcmp(magic, "qk", kMagicSize) != 0)
        return -1;
    (void)std::fread(bytes, 1, kSize, file.get());
    return 0;
}

int32_t RawStreamFileHeader::FrameRate() const { return LittleEndian32(bytes + kFrameRateOffset); }

int32_t RawStreamFileHeader::Duration() const { return LittleEndian32(bytes + kDurationOffset); }

int32_t RawStreamFileHeader::TotalFrames() const {
    // Multiplied in 64 bits: 100000 times 25000 is 2500000000, too large for int32_t, and is cut
    // to 2147483647. A negative product gives 0.
    const int64_t product = int64_t(Duration()) * FrameRate();
    return int32_t(std::clamp<int64_t>(product, 0, std::numeric_limits<int32_t>::max()));
}

}  // namespace BasicCodec
