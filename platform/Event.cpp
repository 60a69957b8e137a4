#include "platform/Event.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qk {
namespace {

// One lock for the state of every event: the critical sections are a few instructions long, and
// one lock makes a wait on several events a single atomic check.
std::mutex &EventLock() {
    static std::mutex lock;
    return lock;
}

// Woken whenever an event changes that a test waits to see consumed.
std::condition_variable &ConsumedChanged() {
    static std::condition_variable cv;
    return cv;
}

// How many threads wait in WaitUntilConsumed (guarded by the events' lock): without one, the
// threads that wait on events do not touch the condition variable at all.
int g_consumedWatchers = 0;

void NotifyConsumedChanged() {
    if (g_consumedWatchers > 0)
        ConsumedChanged().notify_all();
}

}  // namespace

// A thread in WaitAny. It sleeps on a futex word of its own rather than a condition variable: a
// wake-up then costs the setter one system call and the sleeper none besides its wait, where a
// condition variable's mutex would add a wake-up call on the way out of every wait.
struct Event::Waiter {
    enum : uint32_t { kAwake, kAsleep, kWoken };
    std::atomic<uint32_t> state{kAwake};

    // Sleeps unless marked woken since the state was last made kAwake.
    void Sleep() {
        uint32_t expected = kAwake;
        if (!state.compare_exchange_strong(expected, kAsleep))
            return;
        while (state.load() == kAsleep)
            syscall(SYS_futex, reinterpret_cast<uint32_t *>(&state), FUTEX_WAIT_PRIVATE, kAsleep,
                    nullptr, nullptr, 0);
    }
    // Under the events' lock, where the waiter is known to exist. Gives whether it sleeps and
    // needs the wake-up call.
    bool MarkWoken() { return state.exchange(kWoken) == kAsleep; }
};

namespace {

// Made after letting go of the events' lock, so that the woken thread does not run straight into
// it. The call may then come after the waiter has left, even after its thread has ended: a
// wake-up of a futex word nobody sleeps on does nothing, and a sleeper that is woken for nothing
// checks its word and sleeps again, as every futex sleeper does.
void WakeUp(std::atomic<uint32_t> *word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr,
            0);
}

}  // namespace

Event::Event(Mode mode, bool initiallySignalled) : mode_(mode), signalled_(initiallySignalled) {}

Event::~Event() = default;

void Event::Set() {
    Event *self = this;
    SetEvents(&self, 1);
}

void SetEvents(Event *const *events, size_t count) {
    // Kept from call to call, so that a set allocates nothing once the thread has set a few.
    thread_local std::vector<std::atomic<uint32_t> *> toWake;
    {
        std::lock_guard<std::mutex> lock(EventLock());
        for (size_t i = 0; i < count; ++i) {
            events[i]->signalled_ = true;
            for (Event::Waiter *waiter : events[i]->waiters_)
                if (waiter->MarkWoken())
                    toWake.push_back(&waiter->state);
        }
    }
    for (std::atomic<uint32_t> *word : toWake)
        WakeUp(word);
    toWake.clear();
}

void Event::Reset() {
    std::lock_guard<std::mutex> lock(EventLock());
    signalled_ = false;
    NotifyConsumedChanged();
}

bool Event::IsSignalled() const {
    std::lock_guard<std::mutex> lock(EventLock());
    return signalled_;
}

void Event::Wait() {
    Event *self = this;
    WaitAny(&self, 1);
}

int WaitAny(Event *const *events, size_t count) {
    if (!events || count == 0 || count > kMaxWaitEvents)
        return -1;
    for (size_t i = 0; i < count; ++i)
        if (!events[i])
            return -1;

    thread_local Event::Waiter self;
    Event::Waiter *const waiter = &self;
    std::unique_lock<std::mutex> lock(EventLock());
    bool registered = false;
    for (;;) {
        // Every event is checked below under the lock, so an earlier wake-up has done its work.
        waiter->state = Event::Waiter::kAwake;
        for (size_t i = 0; i < count; ++i) {
            Event *event = events[i];
            if (!event->signalled_)
                continue;
            if (event->mode_ == Event::Mode::AutoReset)
                event->signalled_ = false;
            if (registered)
                for (size_t j = 0; j < count; ++j) {
                    auto &list = events[j]->waiters_;
                    list.erase(std::find(list.begin(), list.end(), waiter));
                }
            NotifyConsumedChanged();
            return static_cast<int>(i);
        }
        if (!registered) {
            for (size_t i = 0; i < count; ++i)
                events[i]->waiters_.push_back(waiter);
            registered = true;
            NotifyConsumedChanged();
        }
        // A Set after the check above has already marked the waiter woken, and it does not sleep.
        lock.unlock();
        waiter->Sleep();
        lock.lock();
    }
}

bool WaitUntilConsumed(Event &event, uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(EventLock());
    ++g_consumedWatchers;
    const bool consumed =
        ConsumedChanged().wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [&] { return !event.signalled_ && !event.waiters_.empty(); });
    --g_consumedWatchers;
    return consumed;
}

}  // namespace qk
