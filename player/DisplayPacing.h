// The pacing of a player's display thread, one step at a time. The thread polls: each step asks
// whether a picture is due, lets the caller take and show one, and says how long to sleep
// before the next step. Times are 32-bit milliseconds that wrap, so every comparison is made on
// differences.
#pragma once

#include <algorithm>
#include <cstdint>

// What the display thread keeps between steps.
struct DisplayPacing {
    uint32_t lastStepTime = 0;  // when the last paced step ended
    uint32_t wait = 0;          // how long after lastStepTime the next picture is due
};

// What taking and showing a picture did: whether the ring had one, and the time after the show.
struct DisplayShowResult {
    bool took = false;
    uint32_t endTime = 0;
};

struct DisplayStepResult {
    bool due = false;  // a picture was due and takeAndShow ran
    bool took = false;
    uint32_t sleepMs = 0;
};

// The grain at which the display thread polls.
constexpr uint32_t kDisplayPollMs = 2;

// Milliseconds between pictures at a display rate (a rate below 1 counts as 1).
constexpr int DisplayIntervalMs(int displayRate) { return 1000 / std::max(displayRate, 1); }

// One step at time `now`. While paused, or before the next picture is due, nothing is taken.
// Otherwise takeAndShow() runs; a picture is then due interval - 1 ms after this step began.
// A step that took the whole interval is followed at once (no sleep) by the next one, so the
// thread catches up, unless the ring was empty: then it sleeps, whatever the rate.
template <class TakeAndShow>
DisplayStepResult StepDisplay(DisplayPacing &pacing, uint32_t now, bool paused, int displayRate,
                              TakeAndShow &&takeAndShow) {
    if (paused || uint32_t(now - pacing.lastStepTime) < pacing.wait)
        return {false, false, kDisplayPollMs};
    const int interval = DisplayIntervalMs(displayRate);
    const DisplayShowResult shown = takeAndShow();
    const int32_t elapsed = std::max<int32_t>(int32_t(shown.endTime - now), 0);
    if (elapsed >= interval) {
        pacing.wait = 0;
        return {true, shown.took, shown.took ? 0u : kDisplayPollMs};
    }
    pacing.wait = shown.took ? uint32_t(interval - elapsed - 1) : 0u;
    pacing.lastStepTime = shown.endTime;
    return {true, shown.took, kDisplayPollMs};
}
