// Events that threads signal and wait on: auto-reset (a wait consumes the signal) and
// manual-reset (signalled until reset). WaitAny waits on several at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qk {

class Event {
public:
    enum class Mode { AutoReset, ManualReset };
    explicit Event(Mode mode, bool initiallySignalled = false);
    Event(const Event &) = delete;
    Event &operator=(const Event &) = delete;
    ~Event();

    void Set();
    void Reset();
    bool IsSignalled() const;
    // Waits without time-out; consumes the signal of an auto-reset event.
    void Wait();

private:
    friend int WaitAny(Event *const *events, size_t count);
    friend void SetEvents(Event *const *events, size_t count);
    friend bool WaitUntilConsumed(Event &event, uint32_t timeoutMs);
    struct Waiter;

    const Mode mode_;
    bool signalled_;
    std::vector<Waiter *> waiters_;
};

// Sets every one of the events, in one pass: what a thread that signals several at a time uses,
// so that the threads it wakes do not meet it again on the events' lock.
void SetEvents(Event *const *events, size_t count);

// The most events one WaitAny accepts.
constexpr size_t kMaxWaitEvents = 64;

// Waits without time-out until any of the events is signalled and returns the lowest signalled
// index, consuming that event's signal when it is an auto-reset event. Gives -1 for no events,
// more than kMaxWaitEvents, or a null entry.
int WaitAny(Event *const *events, size_t count);

// For tests that drive a thread step by step: waits (up to timeoutMs of real time, only to catch
// hangs) until `event` is not signalled and some thread waits on it again, which is when the
// thread that took its last signal has finished its work and come back for the next one.
bool WaitUntilConsumed(Event &event, uint32_t timeoutMs);

}  // namespace qk
