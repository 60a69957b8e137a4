// The lock type of the codec layer: a recursive mutex (the holding thread may take it again)
// without try-lock or time-out. Objects are destroyed through the virtual destructor, which is
// how the FFmpeg lock-manager table frees them.
#pragma once

#include <mutex>

class ZvThreadMutex_Windows {
public:
    ZvThreadMutex_Windows() = default;
    ZvThreadMutex_Windows(const ZvThreadMutex_Windows &) = delete;
    ZvThreadMutex_Windows &operator=(const ZvThreadMutex_Windows &) = delete;
    virtual ~ZvThreadMutex_Windows() = default;

    bool Lock() {
        mutex_.lock();
        return true;
    }
    void Unlock() { mutex_.unlock(); }

    // For std::lock_guard and friends.
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }

private:
    std::recursive_mutex mutex_;
};

class ZvThreadMutex : public ZvThreadMutex_Windows {
public:
    ~ZvThreadMutex() override = default;
};
