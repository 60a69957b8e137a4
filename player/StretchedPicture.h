// A decoded picture stretched beforehand by the decode thread to the size its display stretches
// pictures to, while the picture is still in that thread's caches; in a YUV 4:2:0 buffer of its
// own that is kept for the next picture.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "display/ZVDirectDisplay.h"
#include "platform/SurfaceImage.h"

class StretchedPicture {
public:
    // Stretches the planes' top left sizes.sourceWidth x sizes.sourceHeight to sizes.width x
    // sizes.height; false (and empty) when memory runs out or libswscale fails.
    bool Make(const uint8_t *const planes[3], const int strides[3], const StretchSizes &sizes,
              qk::ScalerCache &scaler);
    // The planes of the last Make that succeeded; sizes all 0 when there is none.
    const StretchedPlanes &Planes() const { return planes_; }
    void Clear() { planes_ = {}; }
    void Free();

private:
    std::unique_ptr<uint8_t[]> buffer_;
    size_t capacity_ = 0;
    StretchedPlanes planes_;
};

// The sizes of a display's last stretch, written where pictures are shown and read by the
// decode thread without a lock: 16 bits a size in one atomic word.
class SharedStretchSizes {
public:
    void Store(const StretchSizes &sizes) {
        packed_.store(uint64_t(uint16_t(sizes.sourceWidth)) << 48 |
                      uint64_t(uint16_t(sizes.sourceHeight)) << 32 |
                      uint64_t(uint16_t(sizes.width)) << 16 | uint16_t(sizes.height));
    }
    StretchSizes Load() const {
        const uint64_t packed = packed_.load();
        return {int(packed >> 48), int(packed >> 32 & 0xFFFF), int(packed >> 16 & 0xFFFF),
                int(packed & 0xFFFF)};
    }

private:
    std::atomic<uint64_t> packed_{0};
};
