// The start of a raw H.264 or H.265 record file: the magic "QK" (or "qk") and 68 bytes after it,
// little-endian, of which only the frame rate and the duration are read. The Annex B elementary
// stream follows at byte 70; nothing in this library writes such files.
#pragma once

#include <cstddef>
#include <cstdint>

namespace BasicCodec {

struct RawStreamFileHeader {
    static constexpr size_t kMagicSize = 2;
    static constexpr size_t kSize = 68;             // the bytes after the magic
    static constexpr size_t kFrameRateOffset = 16;  // within those bytes (file offset 18)
    static constexpr size_t kDurationOffset = 32;   // whole seconds (file offset 34)

    uint8_t bytes[kSize] = {};

    // Reads the header of the file at path: 0, or -1 when the file does not open or does not
    // begin with the magic. A file shorter than the header leaves the rest zero.
    int Read(const char *path);
    int32_t FrameRate() const;
    int32_t Duration() const;
    // Duration x frame rate, computed in 64 bits and clamped to 0 .. INT32_MAX, since both come
    // from the file.
    int32_t TotalFrames() const;
};

}  // namespace BasicCodec
