/*
 * Keeps time on the steady clock and lets a process-wide atomic pointer choose which clock the
 * free functions use. Each free function loads that pointer on every call, so a clock installed by
 * SetClock takes effect from the next call, while a sleep already begun stays on the old one. The
 * pointer holds no ownership: an installed clock must outlive its use.
 */
#include "platform/Clock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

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
    bool SleepUnlessStopped(uint32_t ms, std::stop_token stop) override {
        std::mutex mutex;
        std::condition_variable_any woken;
        std::unique_lock<std::mutex> lock(mutex);
        // Nothing but `stop` wakes the wait before its time-out.
        woken.wait_for(lock, stop, std::chrono::milliseconds(ms), [] { return false; });
        return !stop.stop_requested();
    }
};

RealClock g_realClock;
std::atomic<Clock *> g_clock{&g_realClock};

}  // namespace

bool Clock::SleepUnlessStopped(uint32_t ms, std::stop_token stop) {
    if (stop.stop_requested())
        return false;
    SleepMs(ms);
    return !stop.stop_requested();
}

Clock &CurrentClock() { return *g_clock.load(std::memory_order_acquire); }

Clock *SetClock(Clock *clock) {
    Clock *old = g_clock.exchange(clock ? clock : &g_realClock, std::memory_order_acq_rel);
    // The built-in clock is reported as null, so handing the result back to SetClock restores
    // whichever clock was in force before.
    return old == &g_realClock ? nullptr : old;
}

void SleepMs(uint32_t ms) { CurrentClock().SleepMs(ms); }

bool SleepUnlessStopped(uint32_t ms, std::stop_token stop) {
    return CurrentClock().SleepUnlessStopped(ms, std::move(stop));
}

// The cast keeps the low 32 bits, which wrap after about 49.7 days. Compare readings by unsigned
// subtraction: 5 - 4294967290 gives 11.
uint32_t TimeGetTime() { return static_cast<uint32_t>(CurrentClock().NowMs()); }

int64_t MonotonicSeconds() { return static_cast<int64_t>(CurrentClock().NowMs() / 1000); }

}  // namespace qk
