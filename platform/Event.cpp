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

// A thread in WaitAny. It sleeps on its own lock, so that Set wakes it after letting go of the
// events' lock and the woken thread does not run straight into that lock.
struct Event::Waiter {
    std::mutex mutex;
    std::condition_variable wake;
    bool woken = false;
};

Event::Event(Mode mode, bool initiallySignalled) : mode_(mode), signalled_(initiallySignalled) {}

Event::~Event() = default;

void Event::Set() {
    std::vector<std::shared_ptr<Waiter>> waiters;
    {
        std::lock_guard<std::mutex> lock(EventLock());
        signalled_ = true;
        waiters = waiters_;
    }
    for (const auto &waiter : waiters) {
        {
            std::lock_guard<std::mutex> lock(waiter->mutex);
            waiter->woken = true;
        }
        waiter->wake.notify_one();
    }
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

    auto waiter = std::make_shared<Event::Waiter>();
    std::unique_lock<std::mutex> lock(EventLock());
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
                    list.erase(std::find(list.begin(), list.end(), waiter));
                }
            ConsumedChanged().notify_all();
            return static_cast<int>(i);
        }
        if (!registered) {
            for (size_t i = 0; i < count; ++i)
                events[i]->waiters_.push_back(waiter);
            registered = true;
            ConsumedChanged().notify_all();
        }
        // A Set after the check above has already marked the waiter woken.
        lock.unlock();
        {
            std::unique_lock<std::mutex> sleep(waiter->mutex);
            waiter->wake.wait(sleep, [&] { return waiter->woken; });
            waiter->woken = false;
        }
        lock.lock();
    }
}

bool WaitUntilConsumed(Event &event, uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(EventLock());
    return ConsumedChanged().wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return !event.signalled_ && !event.waiters_.empty();
    });
}

}  // namespace qk
