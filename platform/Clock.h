// Time and sleeping. Code that paces itself asks these functions, so tests can put a virtual
// clock in place of the real one and count steps instead of timing them.
#pragma once

#include <cstdint>
#include <stop_token>

namespace qk {

// A source of time. The process-wide clock is the real one unless a test installs another.
class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic milliseconds since an arbitrary origin.
    virtual uint64_t NowMs() = 0;
    virtual void SleepMs(uint32_t ms) = 0;
    // Sleeps for milliseconds, or less when `stop` is asked meanwhile. False when it was asked
    // (then or before). Clocks that cannot be woken sleep the whole time.
    virtual bool SleepUnlessStopped(uint32_t ms, std::stop_token stop);
};

// The clock in force. Never null.
Clock &CurrentClock();
// Installs `clock` (or the real clock again when null). Returns the one it replaces.
Clock *SetClock(Clock *clock);

// Sleep for milliseconds (0 yields).
void SleepMs(uint32_t ms);
// Sleep for milliseconds unless `stop` is asked first: false when it was.
bool SleepUnlessStopped(uint32_t ms, std::stop_token stop);
// Monotonic milliseconds as a 32-bit value that wraps, as a multimedia timer gives them.
uint32_t TimeGetTime();
// Monotonic whole seconds, for the read time-outs; immune to changes of the calendar clock.
int64_t MonotonicSeconds();

}  // namespace qk
