#include "platform/Clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace qk {
namespace {

class RealClock final : public Clock {
public:
    uint64_t NowMs() override {
        using namespace std::chrono;
        return static_cast<uint64_t>(
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
    void SleepMs(uint32_t ms) override {
        if (ms == 0)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
};

RealClock g_realClock;
std::atomic<Clock *> g_clock{&g_realClock};

}  // namespace

Clock &CurrentClock() { return *g_clock.load(std::memory_order_acquire); }

Clock *SetClock(Clock *clock) {
    Clock *old = g_clock.exchange(clock ? clock : &g_realClock, std::memory_order_acq_rel);
    return old == &g_realClock ? nullptr : old;
}

void SleepMs(uint32_t ms) { CurrentClock().SleepMs(ms); }

uint32_t TimeGetTime() { return static_cast<uint32_t>(CurrentClock().NowMs()); }

int64_t MonotonicSeconds() { return static_cast<int64_t>(CurrentClock().NowMs() / 1000); }

}  // namespace qk
