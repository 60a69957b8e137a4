// What wakes a sleeping display thread: a picture put into the ring, a pause ended or a stop.
// Each wake is counted, and a sleep ends at once when a wake came after the count its thread
// read before its step, so that a wake between the step and the sleep is never lost.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "player/DisplayPacing.h"

class DisplayWake {
public:
    uint64_t Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }
    void Wake() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++count_;
        }
        woken_.notify_all();
    }
    // Sleeps until a wake after `seen`, or for ms (kDisplaySleepUntilWoken: no limit).
    void Sleep(uint64_t seen, uint32_t ms) {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto wokenSince = [&] { return count_ != seen; };
        if (ms == kDisplaySleepUntilWoken)
            woken_.wait(lock, wokenSince);
        else
            woken_.wait_for(lock, std::chrono::milliseconds(ms), wokenSince);
    }

private:
    // Guarded by mutex_ (a leaf).
    std::mutex mutex_;
    std::condition_variable woken_;
    uint64_t count_ = 0;
};
