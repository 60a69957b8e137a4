#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <future>
#include <numeric>
#include <thread>
#include <vector>

#include "codec/CodecDataSource.h"

using BasicCodec::CCodecDataSource;

namespace {

CodecPacket MakePacket(uint8_t *data, int length, int type = PACKET_TYPE_H264, uint32_t ts = 0) {
    CodecPacket p{};
    p.type = type;
    p.timestamp = ts;
    p.data = data;
    p.length = length;
    return p;
}

std::vector<uint8_t> Bytes(int n, uint8_t first) {
    std::vector<uint8_t> v(static_cast<size_t>(n));
    std::iota(v.begin(), v.end(), first);
    return v;
}

struct LimitCase {
    int limit;
    int pushes;
    int length;
    int acceptedPushes;  // pushes answered 1 before the first -8
    int count;           // records queued afterwards
};

class QueueLimit : public testing::TestWithParam<LimitCase> {};

TEST_P(QueueLimit, PushResultsAndCounts) {
    const LimitCase c = GetParam();
    CCodecDataSource queue;
    EXPECT_EQ(queue.GetLimit(), 50);
    queue.SetLimit(c.limit);
    uint8_t byte = 7;
    int accepted = 0;
    for (int i = 0; i < c.pushes; ++i) {
        CodecPacket p = MakePacket(&byte, c.length);
        int r = queue.PushData(&p);
        if (r == 1 && accepted == i)
            ++accepted;
        else
            EXPECT_EQ(r, -8) << "push " << i;
    }
    EXPECT_EQ(accepted, c.acceptedPushes);
    EXPECT_EQ(queue.GetCount(), c.count);
}

INSTANTIATE_TEST_SUITE_P(
    Table, QueueLimit,
    testing::Values(LimitCase{50, 52, 1, 51, 51},     // default limit: limit + 1 records held
                    LimitCase{0, 3, 1, 1, 1},         // limit 0 lets one record in
                    LimitCase{-1, 200, 1, 200, 200},  // a negative limit never refuses
                    LimitCase{-7, 60, 0, 60, 60},     // empty records are queued like any other
                    LimitCase{2, 5, -1, 5,
                              0}));  // a negative length is accepted and queues nothing

TEST(Queue, PopAfterFullLetsTheNextPushIn) {
    CCodecDataSource queue;
    uint8_t byte = 1;
    CodecPacket p = MakePacket(&byte, 1);
    for (int i = 0; i < 51; ++i)
        ASSERT_EQ(queue.PushData(&p), 1);
    EXPECT_EQ(queue.PushData(&p), -8);
    CodecPacket out{};
    ASSERT_EQ(queue.PopPacket(&out), 0);
    CCodecDataSource::FreeBlock(out.data);
    EXPECT_EQ(queue.PushData(&p), 1);
}

TEST(Queue, NullRecordOrNullDataIsRefused) {
    CCodecDataSource queue;
    EXPECT_EQ(queue.PushData(nullptr), -1);
    CodecPacket p = MakePacket(nullptr, 10);
    EXPECT_EQ(queue.PushData(&p), -1);
    p.length = 0;
    EXPECT_EQ(queue.PushData(&p), 1);  // nothing to read: an empty record
    EXPECT_EQ(queue.GetCount(), 1);
}

TEST(Queue, PopCopiesTheRecordAndOwnsAPaddedCopyOfTheBytes) {
    CCodecDataSource queue;
    std::vector<uint8_t> bytes = Bytes(100, 1);
    CodecPacket p = MakePacket(bytes.data(), 100, PACKET_TYPE_G711A, 1234);
    p.subtype = PACKET_SUBTYPE_G711A;
    p.reserved32[5] = 9;  // reserved bytes travel along unread
    ASSERT_EQ(queue.PushData(&p), 1);
    std::fill(bytes.begin(), bytes.end(), 0);  // the caller's buffer is not referenced

    CodecPacket out{};
    ASSERT_EQ(queue.PopPacket(&out), 0);
    EXPECT_EQ(out.type, PACKET_TYPE_G711A);
    EXPECT_EQ(out.subtype, PACKET_SUBTYPE_G711A);
    EXPECT_EQ(out.timestamp, 1234u);
    EXPECT_EQ(out.reserved32[5], 9);
    ASSERT_EQ(out.length, 100);
    EXPECT_EQ(std::vector<uint8_t>(out.data, out.data + 100), Bytes(100, 1));
    for (int i = 0; i < CCodecDataSource::kBlockPadding; ++i)
        ASSERT_EQ(out.data[100 + i], 0) << i;
    CCodecDataSource::FreeBlock(out.data);
    EXPECT_EQ(queue.PopPacket(&out), -1);
}

TEST(Queue, ByteStreamReadsCrossPacketsAndKeepTheTail) {
    CCodecDataSource queue;
    std::vector<uint8_t> a = Bytes(10, 0), b = Bytes(20, 10);
    CodecPacket pa = MakePacket(a.data(), 10), pb = MakePacket(b.data(), 20);
    ASSERT_EQ(queue.PushData(&pa), 1);
    ASSERT_EQ(queue.PushData(&pb), 1);

    uint8_t buf[100];
    ASSERT_EQ(queue.ReadData(buf, 15), 15);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 15), Bytes(15, 0));
    EXPECT_EQ(queue.GetCount(), 0);  // the partly read packet is out of the queue already

    // Clear drops queued records but not the tail of the partly read one.
    std::vector<uint8_t> c = Bytes(5, 200);
    CodecPacket pc = MakePacket(c.data(), 5);
    ASSERT_EQ(queue.PushData(&pc), 1);
    EXPECT_EQ(queue.Clear(), 1);
    ASSERT_EQ(queue.ReadData(buf, 100), 15);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 15), Bytes(15, 15));
    EXPECT_EQ(queue.ReadData(buf, 100), 0);
}

TEST(Queue, ByteStreamSkipsEmptyRecordsAndReadsTailsPiecewise) {
    CCodecDataSource queue;
    std::vector<uint8_t> a = Bytes(7, 0), b = Bytes(3, 7);
    CodecPacket empty = MakePacket(nullptr, 0), pa = MakePacket(a.data(), 7),
                pb = MakePacket(b.data(), 3);
    queue.PushData(&empty);
    queue.PushData(&pa);
    queue.PushData(&empty);
    queue.PushData(&pb);
    std::vector<uint8_t> got;
    uint8_t buf[2];
    for (int n; (n = queue.ReadData(buf, 2)) > 0;)
        got.insert(got.end(), buf, buf + n);
    EXPECT_EQ(got, Bytes(10, 0));
    EXPECT_EQ(queue.GetCount(), 0);
}

TEST(Queue, ReadProcReadsTheQueueOfTheRecord) {
    CCodecDataSource queue;
    uint8_t bytes[3] = {1, 2, 3};
    CodecPacket p = MakePacket(bytes, 3);
    queue.PushData(&p);
    CodecOpenParam record{};
    uint8_t buf[8];
    EXPECT_EQ(CCodecDataSource::ReadProc(&record, buf, 8), -1);
    EXPECT_EQ(CCodecDataSource::ReadProc(nullptr, buf, 8), -1);
    record.readOpaque = &queue;
    EXPECT_EQ(CCodecDataSource::ReadProc(&record, buf, 8), 3);
    EXPECT_EQ(CCodecDataSource::ReadProc(&record, buf, 8), 0);
}

// Several pushers and one reader: nothing is lost, and each pusher's records keep their order.
TEST(Queue, ConcurrentPushersLoseAndReorderNothing) {
    constexpr int kPushers = 4, kEach = 2000;
    CCodecDataSource queue;
    queue.SetLimit(-1);
    std::vector<std::thread> pushers;
    for (int t = 0; t < kPushers; ++t) {
        pushers.emplace_back([&queue, t] {
            for (int i = 0; i < kEach; ++i) {
                uint32_t value = static_cast<uint32_t>(t) << 24 | static_cast<uint32_t>(i);
                CodecPacket p =
                    MakePacket(reinterpret_cast<uint8_t *>(&value), 4, PACKET_TYPE_H264, value);
                ASSERT_EQ(queue.PushData(&p), 1);
            }
        });
    }
    std::vector<int> next(kPushers, 0);
    int received = 0;
    while (received < kPushers * kEach) {
        CodecPacket out{};
        if (queue.PopPacket(&out) != 0) {
            std::this_thread::yield();
            continue;
        }
        uint32_t value;
        std::memcpy(&value, out.data, 4);
        CCodecDataSource::FreeBlock(out.data);
        ASSERT_EQ(value, out.timestamp);
        int t = static_cast<int>(value >> 24), i = static_cast<int>(value & 0xFFFFFF);
        ASSERT_EQ(i, next[static_cast<size_t>(t)]++);
        ++received;
    }
    for (auto &th : pushers)
        th.join();
    EXPECT_EQ(queue.GetCount(), 0);
}

// A reader that waits without a time limit for each packet in turn: every push ends its wait
// (a lost wake-up hangs it, which the watchdog reports), and a wake ends a wait given a count
// read before it, also when the wake came first.
TEST(Queue, PushesAndWakesEndWaitsForAPacket) {
    constexpr int kPackets = 2000;
    constexpr uint32_t kForever = UINT32_MAX;
    CCodecDataSource queue;
    queue.SetLimit(-1);
    auto reader = std::async(std::launch::async, [&] {
        int received = 0;
        while (received < kPackets) {
            if (!queue.WaitForPacket(queue.WakeCount(), kForever))
                return -1;
            CodecPacket out{};
            if (queue.PopPacket(&out) == 0) {
                CCodecDataSource::FreeBlock(out.data);
                ++received;
            }
        }
        return received;
    });
    uint8_t byte = 7;
    for (int i = 0; i < kPackets; ++i) {
        while (queue.GetCount() > 0)
            std::this_thread::yield();
        CodecPacket p = MakePacket(&byte, 1);
        ASSERT_EQ(queue.PushData(&p), 1);
    }
    const bool done = reader.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!done)
        queue.WakeWaiters();  // lets the stuck reader go before failing
    ASSERT_TRUE(done) << "a push did not end the wait";
    EXPECT_EQ(reader.get(), kPackets);

    const uint64_t before = queue.WakeCount();
    auto waiter =
        std::async(std::launch::async, [&] { return queue.WaitForPacket(before, kForever); });
    queue.WakeWaiters();
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_FALSE(waiter.get());                           // woken, nothing queued
    EXPECT_FALSE(queue.WaitForPacket(before, kForever));  // the wake came first: no wait
}

}  // namespace
