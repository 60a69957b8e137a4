// A joinable worker thread. A failed creation is reported to the caller, and a thread asked to
// join itself refuses instead of deadlocking.
#pragma once

#include <functional>
#include <thread>

namespace qk {

class Thread {
public:
    Thread() = default;
    Thread(const Thread &) = delete;
    Thread &operator=(const Thread &) = delete;
    // Joins a thread still running: an owner never leaves one behind.
    ~Thread();

    // Starts `body` on a new thread. False when a thread is already held or none can be made.
    bool Start(std::function<void()> body);
    // Waits for the thread's end. False when no thread is held or when called from the thread
    // itself.
    bool Join();
    // True from a successful Start until Join.
    bool Joinable() const { return thread_.joinable(); }

private:
    std::thread thread_;
};

}  // namespace qk
