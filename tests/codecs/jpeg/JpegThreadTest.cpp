// The JPEG writer shares nothing writable between calls: pictures written on several threads at
// once come out as they do one at a time.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "codecs/jpeg/JpegWriter.h"

namespace {

// Encodes one fixed 96x64 picture at four qualities, first in sequence and then on four threads at
// once, and counts the files that differ. A failed call shows up as an empty vector, because the
// output is cut to the reported length.
std::vector<uint8_t> Encode(const std::vector<uint8_t> &y, const std::vector<uint8_t> &chroma,
                            int quality) {
    std::vector<uint8_t> output(JpegMaxEncodedSize(96, 64));
    int length = 0;
    EncodeYuvToJpeg(&length, 96, y.data(), chroma.data(), chroma.data() + chroma.size() / 2, 96, 64,
                    quality, output.data(), output.size());
    output.resize(static_cast<size_t>(length));
    return output;
}

TEST(JpegWriterThreads, ConcurrentCallsGiveTheSameFiles) {
    // U and V lie one after the other, 1536 bytes each.
    std::vector<uint8_t> y(96 * 64), chroma(2 * 48 * 32);
    for (size_t i = 0; i < y.size(); ++i)
        y[i] = static_cast<uint8_t>(i * 7 + i / 96 * 3);
    for (size_t i = 0; i < chroma.size(); ++i)
        chroma[i] = static_cast<uint8_t>(i * 13);
    constexpr int kThreads = 4, kRounds = 20;
    std::vector<std::vector<uint8_t>> expected;
    // Qualities 30, 50, 70 and 90, so state leaking between calls would mix different settings.
    for (int t = 0; t < kThreads; ++t)
        expected.push_back(Encode(y, chroma, 30 + 20 * t));

    // One slot per thread, allocated before any starts, needs no lock.
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round)
                mismatches[t] += Encode(y, chroma, 30 + 20 * t) != expected[t];
        });
    for (std::thread &thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t) {
        // Two empty files would compare equal.
        EXPECT_FALSE(expected[t].empty());
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
    }
}

}  // namespace
