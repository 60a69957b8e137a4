/*
 * Stores process-wide switches that setters write and queries read. Planned failures share a mutex
 * because skip, times and result change together. The other switches are separate atomics, so
 * concurrent readers can see a reset half done.
 */
#include "platform/DisplayTestSwitches.h"

#include <atomic>
#include <mutex>

#include "platform/DirectDrawLayer.h"

namespace qk {
namespace {

struct PlannedFailure {
    int skip = 0;
    int times = 0;
    int32_t result = 0;
};

std::mutex g_mutex;
PlannedFailure g_failures[int(DisplayCall::Count)];
std::atomic<bool> g_refuseFourcc{false};
std::atomic<int> g_depth{32};
std::atomic<int> g_stillDrawing{0};
std::atomic<uint64_t> g_generation{1};
std::atomic<bool> g_alwaysLost{false};
std::atomic<bool> g_shmDisabled{false};

}  // namespace

void ResetDisplaySwitches() {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        for (auto &failure : g_failures)
            failure = PlannedFailure{};
    }
    // The generation stays as it is: back at 1, surfaces lost earlier with that stamp would count
    // as present.
    g_refuseFourcc = false;
    g_depth = 32;
    g_stillDrawing = 0;
    g_alwaysLost = false;
    g_shmDisabled = false;
}

void SetDisplayRefusesFourcc(bool refuse) { g_refuseFourcc = refuse; }
bool DisplayRefusesFourcc() { return g_refuseFourcc; }

void SetDisplayDepth(int bitsPerPixel) { g_depth = bitsPerPixel; }
int DisplayDepth() { return g_depth; }

void FailDisplayCall(DisplayCall call, int times, int skip, int32_t result) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Replaces any earlier plan for the call; result 0 becomes DDERR_GENERIC because
    // TakeDisplayFailure uses 0 for no failure.
    g_failures[int(call)] = PlannedFailure{skip, times, result ? result : DDERR_GENERIC};
}

int32_t TakeDisplayFailure(DisplayCall call) {
    std::lock_guard<std::mutex> lock(g_mutex);
    PlannedFailure &failure = g_failures[int(call)];
    if (failure.times == 0)
        return 0;
    // With skip 1 and times 2, four calls answer 0, result, result, 0.
    if (failure.skip > 0) {
        --failure.skip;
        return 0;
    }
    if (failure.times > 0)
        --failure.times;
    return failure.result;
}

void AnswerStillDrawing(int times) { g_stillDrawing = times; }

bool TakeStillDrawing() {
    int left = g_stillDrawing.load();
    while (left > 0) {
        // A failed exchange reloads left, so concurrent callers each use up a separate answer.
        if (g_stillDrawing.compare_exchange_weak(left, left - 1))
            return true;
    }
    return false;
}

void LoseDisplaySurfaces() { ++g_generation; }
void SetDisplaySurfacesAlwaysLost(bool on) { g_alwaysLost = on; }
uint64_t DisplaySurfaceGeneration() { return g_generation; }
bool DisplaySurfaceIsLost(uint64_t generation) {
    // A surface stamped 1 is lost once LoseDisplaySurfaces raises the generation to 2.
    return g_alwaysLost || generation != g_generation.load();
}

void SetDisplayShmDisabled(bool disabled) { g_shmDisabled = disabled; }
bool DisplayShmDisabled() { return g_shmDisabled; }

}  // namespace qk
