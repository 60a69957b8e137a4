/*
 * Encodes the whole picture in memory and opens the file only once that has succeeded, so a failed
 * encode leaves an existing file at the path as it was.
 */
#include "player/JpegSnapshot.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>

#include "codecs/jpeg/JpegWriter.h"

int WriteJpegSnapshot(const char *path, const Yv12Picture *picture, int width, int height,
                      int quality) {
    if (!path || !picture)
        return -1;
    const size_t capacity = JpegMaxEncodedSize(width, height);
    // Neither value is a size that can be allocated, so both end here.
    if (capacity == 0 || capacity == SIZE_MAX)
        return -1;
    // Not cleared: the pages past the end of the file are never touched.
    std::unique_ptr<uint8_t[]> output(new (std::nothrow) uint8_t[capacity]);
    if (!output)
        return -1;
    const Yv12Layout layout(width, height);
    int length = 0;
    if (EncodeYuvToJpeg(&length, width, layout.Y(picture), layout.U(picture), layout.V(picture),
                        width, height, quality, output.get(), capacity) != 0 ||
        length <= 0)
        return -1;
    std::FILE *file = std::fopen(path, "wb");
    if (!file)
        return -1;
    const bool written = std::fwrite(output.get(), 1, size_t(length), file) == size_t(length);
    // Closes after a short write too; buffered bytes may reach the disk only now, so a full disk
    // can first show here.
    const bool closed = std::fclose(file) == 0;
    return written && closed ? 0 : -1;
}
