// A clock for tests whose time moves only when the test advances it; its sleeps take no time
// (a yield), so threads that wait for it go on spinning until the test moves it.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/Clock.h"

namespace qk {

class ManualClock final : public Clock {
public:
    uint64_t NowMs() override { return now_.load(); }
    void SleepMs(uint32_t) override { std::this_thread::yield(); }
    void Advance(uint64_t ms) { now_ += ms; }

private:
    std::atomic<uint64_t> now_{5000};
};

}  // namespace qk
