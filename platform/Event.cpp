#include "platform/Event.h"

#include <algorithm>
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

}  // namespace

struct Event::Waiter {
    std::condition_variable wake;
};

Event::Event(Mode mode, bool initiallySignalled) : mode_(mode), signalled_(initiallySignalled) {}

Event::~Event() = default;

void Event::Set() {
    std::lock_guard<std::mutex> lock(EventLock());
    signalled_ = true;
    for (Waiter *waiter : waiters_)
        waiter->wake.notify_one();
}

void Event::Reset() {
    std::lock_guard<std::mutex> lock(EventLock());
    signalled_ = false;
    ConsumedChanged().notify_all();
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

    std::unique_lock<std::mutex> lock(EventLock());
    Event::Waiter waiter;
    bool registered = false;
    for (;;) {
        for (size_t i = 0; i < count; ++i) {
            Event *event = events[i];
            if (!event->signalled_)
                continue;
            if (event->mode_ == Event::Mode::AutoReset)
                event->signalled_ = false;
            if (registered)
                for (size_t j = 0; j < count; ++j) {
                    auto &list = events[j]->waiters_;
                    list.erase(std::find(list.begin(), list.end(), &waiter));
                }
            ConsumedChanged().notify_all();
            return static_cast<int>(i);
        }
        if (!registered) {
            for (size_t i = 0; i < count; ++i)
                events[i]->waiters_.push_back(&waiter);
            registered = true;
            ConsumedChanged().notify_all();
        }
        waiter.wake.wait(lock);
    }
}

bool WaitUntilConsumed(Event &event, uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(EventLock());
    return ConsumedChanged().wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return !event.signalled_ && !event.waiters_.empty();
    });
}

}  // namespace qk
