// The host's callbacks of a player: each is a (handle, function, user value) triple that a
// setter replaces as one unit and each call reads once. A setter on a host thread returns only
// when no call of the triple it replaced is still running on another thread, so the host may
// free the old user value at once. Each call is recorded on its thread, so that the player can
// tell a call made from inside one of its own callbacks (which must not wait for, or tear
// down, what runs below it on the stack).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

// Marks the calling thread as running a callback of `owner` for the scope's life.
class CallbackScope {
public:
    enum class Kind { Decode, Draw, Message, AVData };

    CallbackScope(const void *owner, Kind kind);
    ~CallbackScope();
    CallbackScope(const CallbackScope &) = delete;
    CallbackScope &operator=(const CallbackScope &) = delete;

    // True while the calling thread is inside a callback of `owner` (of that kind).
    static bool Inside(const void *owner);
    static bool Inside(const void *owner, Kind kind);

private:
    const void *owner_;
    Kind kind_;
    CallbackScope *outer_;
};

template <class Fn> class HostCallback {
public:
    struct Target {
        void *handle = nullptr;
        Fn fn = nullptr;
        void *user = nullptr;
    };

    HostCallback(const void *owner, CallbackScope::Kind kind) : owner_(owner), kind_(kind) {}
    HostCallback(const HostCallback &) = delete;
    HostCallback &operator=(const HostCallback &) = delete;

    // Installs the triple (fn null switches the callback off). From a thread that is inside a
    // callback of the same owner it returns at once; otherwise it waits until the calls of the
    // replaced triples have returned.
    void Set(void *handle, Fn fn, void *user) {
        std::unique_lock<std::mutex> lock(mutex_);
        target_ = Target{handle, fn, user};
        ++generation_;
        runningReplaced_ += runningCurrent_;
        runningCurrent_ = 0;
        if (CallbackScope::Inside(owner_))
            return;
        idle_.wait(lock, [this] { return runningReplaced_ == 0; });
    }

    bool IsSet() {
        std::lock_guard<std::mutex> lock(mutex_);
        return target_.fn != nullptr;
    }

    // Runs invoke(target) when a function is set, with the thread marked as inside this
    // callback; false (nothing run) when none is set.
    template <class Invoke> bool Call(Invoke &&invoke) {
        Target target;
        uint64_t generation;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!target_.fn)
                return false;
            target = target_;
            generation = generation_;
            ++runningCurrent_;
        }
        {
            CallbackScope scope(owner_, kind_);
            invoke(target);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (generation == generation_) {
            --runningCurrent_;
        } else if (--runningReplaced_ == 0) {
            idle_.notify_all();
        }
        return true;
    }

private:
    const void *const owner_;
    const CallbackScope::Kind kind_;
    // Guarded by mutex_.
    std::mutex mutex_;
    std::condition_variable idle_;
    Target target_;
    uint64_t generation_ = 0;
    int runningCurrent_ = 0;   // calls running with the triple in force
    int runningReplaced_ = 0;  // calls still running with a triple that a setter replaced
};
