// The JPEG writer when its working memory cannot be allocated. The program replaces the
// allocator the writer uses (nothrow new[]) with one that can be made to fail.

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "codecs/jpeg/JpegWriter.h"

namespace {
bool g_failAllocations = false;
}

void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
    return g_failAllocations ? nullptr : std::malloc(size == 0 ? 1 : size);
}

void operator delete[](void *pointer) noexcept { std::free(pointer); }
void operator delete[](void *pointer, std::size_t) noexcept { std::free(pointer); }

void *operator new[](std::size_t size) {
    if (void *pointer = std::malloc(size == 0 ? 1 : size))
        return pointer;
    throw std::bad_alloc();
}

namespace {

TEST(JpegWriterMemory, NoWorkingMemoryGivesMinusOneAndNoFile) {
    std::vector<uint8_t> y(64 * 64, 90), chroma(32 * 32, 128);
    std::vector<uint8_t> output(JpegMaxEncodedSize(64, 64), 0xA5);
    int length = 99;
    g_failAllocations = true;
    const int result = EncodeYuvToJpeg(&length, 64, y.data(), chroma.data(), chroma.data(), 64, 64,
                                       80, output.data(), output.size());
    g_failAllocations = false;
    EXPECT_EQ(result, -1);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(output[0], 0xA5);  // nothing written

    EXPECT_EQ(EncodeYuvToJpeg(&length, 64, y.data(), chroma.data(), chroma.data(), 64, 64, 80,
                              output.data(), output.size()),
              0);
    EXPECT_GT(length, 0);
}

}  // namespace
