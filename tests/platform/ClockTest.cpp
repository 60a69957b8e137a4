#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stop_token>
#include <thread>

#include "platform/Clock.h"

namespace {

class StepClock : public qk::Clock {
public:
    uint64_t now = 0;
    uint64_t NowMs() override { return now; }
    void SleepMs(uint32_t ms) override { now += ms; }
};

TEST(Clock, VirtualClockReplacesTimeAndSleep) {
    StepClock clock;
    clock.now = 0xFFFFFFFFull - 5;
    EXPECT_EQ(qk::SetClock(&clock), nullptr);
    EXPECT_EQ(qk::TimeGetTime(), 0xFFFFFFFFu - 5);
    qk::SleepMs(10);
    // The 32-bit millisecond counter wraps; differences stay right in unsigned arithmetic.
    EXPECT_EQ(qk::TimeGetTime(), 4u);
    EXPECT_EQ(qk::MonotonicSeconds(), int64_t((0xFFFFFFFFull + 5) / 1000));
    EXPECT_EQ(qk::SetClock(nullptr), &clock);
}

TEST(Clock, RealClockIsMonotonic) {
    uint32_t a = qk::TimeGetTime();
    qk::SleepMs(20);
    uint32_t b = qk::TimeGetTime();
    EXPECT_GE(uint32_t(b - a), 15u);
}

// The real clock's sleep ends when its stop is asked, long before its time; one that is not
// stopped sleeps its time; one stopped before it begins does not sleep.
TEST(Clock, RealClockSleepEndsAtItsStop) {
    std::stop_source stop;
    auto sleeping = std::async(
        std::launch::async, [&] { return qk::SleepUnlessStopped(3600 * 1000, stop.get_token()); });
    // Most likely asleep by then; a stop asked before the sleep would end it as well.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.request_stop();
    // The time limit only catches a sleep that the stop does not end.
    ASSERT_EQ(sleeping.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(sleeping.get());
    EXPECT_FALSE(qk::SleepUnlessStopped(3600 * 1000, stop.get_token()));

    const uint32_t before = qk::TimeGetTime();
    EXPECT_TRUE(qk::SleepUnlessStopped(20, std::stop_source().get_token()));
    EXPECT_GE(uint32_t(qk::TimeGetTime() - before), 15u);
}

}  // namespace
