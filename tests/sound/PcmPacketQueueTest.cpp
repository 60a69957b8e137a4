#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "sound/PcmPacketQueue.h"

namespace {

std::vector<uint8_t> Bytes(size_t n, uint8_t first) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(first + i);
    return v;
}

TEST(PcmPacketQueue, HoldsThirtyOnePacketsThenRefusesUntilOneIsRead) {
    CPcmPacketQueue queue;
    auto block = Bytes(640, 0);
    for (int i = 0; i < 31; ++i)
        ASSERT_EQ(queue.Push(block.data(), 640), 0) << i;
    EXPECT_EQ(queue.Push(block.data(), 640), -8);
    EXPECT_EQ(queue.PacketCount(), 31);
    std::vector<uint8_t> out(640);
    ASSERT_EQ(queue.Read(out.data(), 640), 0);
    EXPECT_EQ(queue.Push(block.data(), 640), 0);
    EXPECT_EQ(queue.PacketCount(), 31);
}

TEST(PcmPacketQueue, RefusesEmptyPushes) {
    CPcmPacketQueue queue;
    uint8_t byte = 1;
    EXPECT_EQ(queue.Push(nullptr, 10), -1);
    EXPECT_EQ(queue.Push(&byte, 0), -1);
    EXPECT_EQ(queue.Push(&byte, -3), -1);
    EXPECT_EQ(queue.PacketCount(), 0);
}

TEST(PcmPacketQueue, ReadsAcrossPacketsAndKeepsTheRestOfTheLast) {
    CPcmPacketQueue queue;
    std::vector<uint8_t> all;
    for (int i = 0; i < 3; ++i) {
        auto part = Bytes(300, static_cast<uint8_t>(i * 100));
        all.insert(all.end(), part.begin(), part.end());
        ASSERT_EQ(queue.Push(part.data(), 300), 0);
    }
    std::vector<uint8_t> out(640);
    ASSERT_EQ(queue.Read(out.data(), 640), 0);
    EXPECT_EQ(out, std::vector<uint8_t>(all.begin(), all.begin() + 640));
    EXPECT_EQ(queue.PacketCount(), 1);
    EXPECT_EQ(queue.QueuedBytes(), 260u);

    // Too little queued: nothing is consumed.
    EXPECT_EQ(queue.Read(out.data(), 261), -1);
    EXPECT_EQ(queue.QueuedBytes(), 260u);
    std::vector<uint8_t> rest(260);
    ASSERT_EQ(queue.Read(rest.data(), 260), 0);
    EXPECT_EQ(rest, std::vector<uint8_t>(all.begin() + 640, all.end()));
    EXPECT_EQ(queue.PacketCount(), 0);
}

TEST(PcmPacketQueue, ABusyQueueDropsPushesAndFailsReads) {
    CPcmPacketQueue queue;
    auto block = Bytes(640, 0);
    ASSERT_EQ(queue.Push(block.data(), 640), 0);
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        std::lock_guard<std::recursive_mutex> lock(queue.QueueMutex());
        held = true;
        while (!release)
            std::this_thread::yield();
    });
    while (!held)
        std::this_thread::yield();
    std::vector<uint8_t> out(640);
    EXPECT_EQ(queue.Push(block.data(), 640), -1);
    EXPECT_EQ(queue.Read(out.data(), 640), -1);
    release = true;
    holder.join();
    EXPECT_EQ(queue.PacketCount(), 1);
    EXPECT_EQ(queue.Read(out.data(), 640), 0);
}

}  // namespace
