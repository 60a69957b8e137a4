// Pictures of any size, stride, quality and content through the JPEG writer, with an output of
// any capacity. Input: width, height (1..1024 each), stride padding, quality, capacity choice,
// then sample bytes (repeated to fill the planes). Each plane is a heap block of exactly the
// size the writer's contract names, so that a read past one shows under ASan.
#include <cstdint>
#include <cstring>
#include <vector>

#include "codecs/jpeg/JpegWriter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 8)
        return 0;
    const int width = 1 + ((data[0] | (data[1] << 8)) & 1023);
    const int height = 1 + ((data[2] | (data[3] << 8)) & 1023);
    const int stride = width + data[4] % 17;
    const int quality = static_cast<int8_t>(data[5]);
    const uint8_t capacityChoice = data[6];
    const uint8_t *samples = data + 7;
    const size_t sampleCount = size - 7;

    auto fill = [&](size_t bytes, size_t offset) {
        std::vector<uint8_t> plane(bytes);
        for (size_t i = 0; i < bytes; ++i)
            plane[i] = samples[(i + offset) % sampleCount];
        return plane;
    };
    const size_t chromaBytes = static_cast<size_t>(stride / 2) * static_cast<size_t>(height / 2);
    const std::vector<uint8_t> y = fill(static_cast<size_t>(stride) * height, 0);
    const std::vector<uint8_t> u = fill(chromaBytes, 1);
    const std::vector<uint8_t> v = fill(chromaBytes, 2);

    const size_t worst = JpegMaxEncodedSize(width, height);
    size_t capacity = worst;
    if (capacityChoice & 1)
        capacity = (capacityChoice >> 1) * static_cast<size_t>(width) * height / 64;
    std::vector<uint8_t> output(capacity);
    int length = -1;
    const int result = EncodeYuvToJpeg(&length, stride, y.data(), chromaBytes ? u.data() : nullptr,
                                       chromaBytes ? v.data() : nullptr, width, height, quality,
                                       output.empty() ? nullptr : output.data(), capacity);
    if (capacity == worst && (result != 0 || length <= 0))
        __builtin_trap();  // the worst-case size always fits
    if (result == 0 && (length < 4 || static_cast<size_t>(length) > capacity || output[0] != 0xFF ||
                        output[length - 2] != 0xFF || output[length - 1] != 0xD9))
        __builtin_trap();
    return 0;
}
