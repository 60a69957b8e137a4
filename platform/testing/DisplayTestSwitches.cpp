/*
 * Holds the faults that tests plan for the display layer in one process-wide object. The functions
 * at the end write them through Switches, which installs the object on first use; the overrides
 * read them from the layer's threads. Simple switches are atomics, while planned call failures,
 * whose counters change together, stay under a mutex.
 */
#include "platform/testing/DisplayTestSwitches.h"

#include <sys/socket.h>

#include <atomic>
#include <mutex>

namespace qk {
namespace {

class SwitchedDisplayFaults : public DisplayFaults {
public:
    void Reset() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto &failure : failures_)
                failure = PlannedFailure{};
        }
        // generation is left as it is: back at 0, surfaces made since the last loss would stop
        // matching, and the oldest lost ones would match again.
        refuseFourcc = false;
        depth = 32;
        stillDrawing = 0;
        alwaysLost = false;
        shmDisabled = false;
        cutQueryConnection = false;
    }

    void Plan(DisplayCall call, int times, int skip, int32_t result) {
        std::lock_guard<std::mutex> lock(mutex_);
        failures_[int(call)] = PlannedFailure{skip, times, result ? result : DDERR_GENERIC};
    }

    HRESULT Fault(DisplayCall call) override {
        std::lock_guard<std::mutex> lock(mutex_);
        PlannedFailure &failure = failures_[int(call)];
        if (failure.times == 0)
            return DD_OK;
        // With skip 1 and times 2, the first call passes, the next two fail and the fourth finds
        // times at 0. A negative times is never counted down, so it fails without end.
        if (failure.skip > 0) {
            --failure.skip;
            return DD_OK;
        }
        if (failure.times > 0)
            --failure.times;
        return failure.result;
    }

    bool RefusesFourcc() override { return refuseFourcc; }
    int Depth() override { return depth; }

    bool StillDrawing() override {
        int left = stillDrawing.load();
        // A failed exchange reloads left, so two threads racing for the last answer cannot both
        // take it.
        while (left > 0) {
            if (stillDrawing.compare_exchange_weak(left, left - 1))
                return true;
        }
        return false;
    }

    // Surfaces made before the switches were installed have generation 0, the first one.
    uint64_t SurfaceGeneration() override { return generation; }
    bool SurfaceLost(uint64_t surfaceGeneration) override {
        return alwaysLost || surfaceGeneration != generation.load();
    }

    bool SharedMemoryAllowed() override { return !shmDisabled; }

    void BeforeX11Query(int socket) override {
        // The exchange makes the cut happen once. shutdown leaves the descriptor open, because XCB
        // still owns it and closes it on disconnect.
        if (cutQueryConnection.exchange(false))
            shutdown(socket, SHUT_RDWR);
    }

    // Set by the switches below, read by the layer's threads.
    std::atomic<bool> refuseFourcc{false};
    std::atomic<int> depth{32};
    std::atomic<int> stillDrawing{0};
    std::atomic<uint64_t> generation{0};
    std::atomic<bool> alwaysLost{false};
    std::atomic<bool> shmDisabled{false};
    std::atomic<bool> cutQueryConnection{false};

private:
    struct PlannedFailure {
        int skip = 0;
        int times = 0;
        int32_t result = 0;
    };

    // Guarded by mutex_.
    std::mutex mutex_;
    PlannedFailure failures_[int(DisplayCall::Count)];
};

// Installed on first use and never removed: the layer may ask it until the process ends.
SwitchedDisplayFaults &Switches() {
    // A function-local static is built once even when threads race here, so only one object is
    // ever installed.
    static SwitchedDisplayFaults *const faults = [] {
        auto *installed = new SwitchedDisplayFaults;
        SetDisplayFaults(installed);
        return installed;
    }();
    return *faults;
}

}  // namespace

void ResetDisplaySwitches() { Switches().Reset(); }
void SetDisplayRefusesFourcc(bool refuse) { Switches().refuseFourcc = refuse; }
void SetDisplayDepth(int bitsPerPixel) { Switches().depth = bitsPerPixel; }

void FailDisplayCall(DisplayCall call, int times, int skip, int32_t result) {
    Switches().Plan(call, times, skip, result);
}

void AnswerStillDrawing(int times) { Switches().stillDrawing = times; }
void LoseDisplaySurfaces() { ++Switches().generation; }
void SetDisplaySurfacesAlwaysLost(bool on) { Switches().alwaysLost = on; }
void SetDisplayShmDisabled(bool disabled) { Switches().shmDisabled = disabled; }
void CutX11QueryConnection() { Switches().cutQueryConnection = true; }

}  // namespace qk
