// A timer queue holding one one-shot timer: its callback runs once, on a thread of the queue,
// when the given milliseconds have passed on the process clock (platform/Clock.h), unless the
// queue is deleted first. Deleting waits until the callback is neither pending nor running,
// except when asked from inside that very callback, which then finishes undisturbed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace qk {

class TimerQueue {
public:
    using Callback = std::function<void()>;

    TimerQueue();
    TimerQueue(const TimerQueue &) = delete;
    TimerQueue &operator=(const TimerQueue &) = delete;
    // Delete(); from inside the callback the thread is left to finish on its own.
    ~TimerQueue();

    // Arms the queue's timer. False with an error number in *error (when not null) when a
    // timer was armed before, the queue is deleted, or no thread can be made.
    bool AddTimer(uint64_t dueMs, Callback callback, int *error = nullptr);
    // Cancels the timer. Returns once its callback is neither pending nor running; from inside
    // the callback it returns at once. Any thread, any number of times.
    void Delete();
    // Whether the callback has started.
    bool Fired();
    // Whether nothing is pending or running any more: a Delete would not wait.
    bool Finished();
    // Whether the caller runs on the timer's thread (inside its callback).
    bool OnTimerThread();

private:
    struct State;
    static void Run(const std::shared_ptr<State> &state, uint64_t dueAt, const Callback &callback);

    // Shared with the timer's thread, so that it outlives a queue destroyed from the callback.
    std::shared_ptr<State> state_;
    // Guarded by threadMutex_.
    std::mutex threadMutex_;
    std::thread thread_;
};

}  // namespace qk
