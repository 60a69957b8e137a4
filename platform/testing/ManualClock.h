// A clock for tests whose time moves only when the test advances it. Its sleeps either take no
// time (a yield, so that threads that wait for it go on spinning until the test moves it) or
// last real time without moving it (so that a thread that sleeps on it does not spin).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/Clock.h"

namespace qk {

class ManualClock final : public Clock {
public:
    enum class Sleeps { Yield, RealTime };

    explicit ManualClock(uint64_t startMs = 5000, Sleeps sleeps = Sleeps::Yield)
        : now_(startMs), sleeps_(sleeps) {}

    uint64_t NowMs() override { return now_.load(); }
    void SleepMs(uint32_t ms) override {
        if (sleeps_ == Sleeps::RealTime)
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        else
            std::this_thread::yield();
    }
    void Advance(uint64_t ms) { now_ += ms; }

private:
    std::atomic<uint64_t> now_;
    const Sleeps sleeps_;
};

}  // namespace qk
