// The pacing of a player's display thread, one step at a time. Each step asks whether a picture
// is due, lets the caller take and show one, and says how long the thread may sleep before the
// next step: until the next picture is due, or, while paused or with the ring empty, until
// something wakes it (a picture put, a pause ended, a stop). Times are 32-bit milliseconds that
// wrap, so every comparison is made on differences.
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

// A sleep that only a wake ends.
constexpr uint32_t kDisplaySleepUntilWoken = UINT32_MAX;

struct DisplayStepResult {
    bool due = false;  // a picture was due and takeAndShow ran
    bool took = false;
    uint32_t sleepMs = 0;  // or kDisplaySleepUntilWoken
};

// Milliseconds between pictures at a display rate (a rate below 1 counts as 1).
constexpr int DisplayIntervalMs(int displayRate) { return 1000 / std::max(displayRate, 1); }

// One step at time `now`. While paused nothing is taken and the thread sleeps until woken;
// before the next picture is due it sleeps the time left. Otherwise takeAndShow() runs; a
// picture is then due one interval after this step began (a file's pictures go out at their
// rate), or for a live source 1 ms sooner (so that the display keeps up with a camera whose
// clock runs a little fast, and a picture that arrives a little early is shown as it comes),
// and the thread sleeps until then. A step that took the whole interval is followed at once
// (no sleep) by the next one, so the thread catches up. An empty ring leaves the next picture
// due at once: the thread sleeps until one is put. A new rate counts from the next picture.
template <class TakeAndShow>
DisplayStepResult StepDisplay(DisplayPacing &pacing, uint32_t now, bool paused, int displayRate,
                              bool live, TakeAndShow &&takeAndShow) {
    if (paused)
        return {false, false, kDisplaySleepUntilWoken};
    const uint32_t sinceLastStep = now - pacing.lastStepTime;
    if (sinceLastStep < pacing.wait)
        return {false, false, pacing.wait - sinceLastStep};
    const int interval = DisplayIntervalMs(displayRate) - (live ? 1 : 0);
    const DisplayShowResult shown = takeAndShow();
    const int32_t elapsed = std::max<int32_t>(int32_t(shown.endTime - now), 0);
    if (!shown.took) {
        pacing.wait = 0;
        pacing.lastStepTime = shown.endTime;
        return {true, false, kDisplaySleepUntilWoken};
    }
    if (elapsed >= interval) {
        pacing.wait = 0;
        return {true, true, 0};
    }
    pacing.wait = uint32_t(interval - elapsed);
    pacing.lastStepTime = shown.endTime;
    return {true, true, pacing.wait};
}
