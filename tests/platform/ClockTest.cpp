#include <gtest/gtest.h>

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

}  // namespace
