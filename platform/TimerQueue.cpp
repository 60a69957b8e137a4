/*
 * Runs one callback, once, on its own thread when a due time on CurrentClock() is reached.
 * AddTimer arms the queue and starts Run, which waits in short steps and then calls back; Delete
 * cancels the wait or waits for a running callback to end. The state is shared with the thread, so
 * it survives a queue destroyed by its own callback.
 */
#include "platform/TimerQueue.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <system_error>

#include "platform/Clock.h"

namespace qk {
namespace {
// The longest single wait: a clock that tests move by hand is looked at again this often.
constexpr uint64_t kPollMs = 20;
}  // namespace

struct TimerQueue::State {
    // Guarded by mutex.
    std::mutex mutex;
    std::condition_variable changed;
    // Stays set once a timer is accepted, so a queue takes one timer in its life.
    bool armed = false;
    bool deleted = false;
    bool fired = false;
    bool finished = false;  // the thread has nothing more to run
    std::thread::id runner;
};

TimerQueue::TimerQueue() : state_(std::make_shared<State>()) {}

TimerQueue::~TimerQueue() {
    Delete();
    std::lock_guard<std::mutex> lock(threadMutex_);
    if (!thread_.joinable())
        return;
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();  // destroyed by its own callback: the thread ends after it
    else
        thread_.join();
}

bool TimerQueue::AddTimer(uint64_t dueMs, Callback callback, int *error) {
    int code = 0;
    {
        // Held until thread_ is assigned, so that a callback that destroys the queue at once finds
        // the thread to detach.
        std::lock_guard<std::mutex> threadLock(threadMutex_);
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            if (state_->armed || state_->deleted || !callback)
                code = EINVAL;
            else
                state_->armed = true;
        }
        if (code == 0) {
            const uint64_t dueAt = CurrentClock().NowMs() + dueMs;
            try {
                thread_ = std::thread(&TimerQueue::Run, state_, dueAt, std::move(callback));
            } catch (const std::system_error &e) {
                code = e.code().value() ? e.code().value() : EAGAIN;
            } catch (const std::bad_alloc &) {
                code = ENOMEM;
            }
            if (code != 0) {
                std::lock_guard<std::mutex> lock(state_->mutex);
                // No thread will set this, and Delete would otherwise wait forever.
                state_->finished = true;
            }
        }
    }
    if (error)
        *error = code;
    return code == 0;
}

void TimerQueue::Run(const std::shared_ptr<State> &state, uint64_t dueAt,
                     const Callback &callback) {
    std::unique_lock<std::mutex> lock(state->mutex);
    state->runner = std::this_thread::get_id();
    for (;;) {
        // Checked before the time, so a deletion wins over a timer that is already due.
        if (state->deleted) {
            state->finished = true;
            state->changed.notify_all();
            return;
        }
        const uint64_t now = CurrentClock().NowMs();
        if (now >= dueAt)
            break;
        // A timer 50 ms away waits about 20, 20 and 10 ms.
        state->changed.wait_for(lock, std::chrono::milliseconds(std::min(dueAt - now, kPollMs)));
    }
    state->fired = true;
    // The callback may call Delete or Fired, which lock this mutex.
    lock.unlock();
    try {
        callback();
    } catch (...) {
        // A timer callback has nowhere to report to; the queue stays usable.
    }
    lock.lock();
    state->finished = true;
    state->changed.notify_all();
}

void TimerQueue::Delete() {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->deleted = true;
    state_->changed.notify_all();
    // Called from the callback, waiting for its end would deadlock.
    if (!state_->armed || state_->runner == std::this_thread::get_id())
        return;
    state_->changed.wait(lock, [this] { return state_->finished; });
}

bool TimerQueue::Fired() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->fired;
}

bool TimerQueue::Finished() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return !state_->armed || state_->finished;
}

bool TimerQueue::OnTimerThread() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->runner == std::this_thread::get_id();
}

}  // namespace qk
