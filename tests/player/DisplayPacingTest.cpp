// The display thread's pacing, one step at a time on made-up times.
#include <gtest/gtest.h>

#include "player/DisplayPacing.h"

namespace {

struct StepCase {
    const char *name;
    DisplayPacing before;
    uint32_t now;
    bool paused;
    int rate;
    bool ringHasPicture;
    uint32_t showMs;  // how long the take and show lasts
    // Expected:
    bool due;
    uint32_t sleepMs;
    DisplayPacing after;
    bool live = false;
};

}  // namespace

TEST(DisplayPacing, StepTable) {
    const uint32_t wrap = 0xFFFFFFF0u;  // 16 ms before the 32-bit clock wraps
    const uint32_t woken = kDisplaySleepUntilWoken;
    const StepCase cases[] = {
        // 25 fps: interval 40; a picture is due 40 ms after the step that showed one began, and
        // the thread sleeps until then.
        {"due, shown", {0, 0}, 100, false, 25, true, 3, true, 37, {103, 37}},
        {"not yet due", {103, 37}, 138, false, 25, true, 0, false, 2, {103, 37}},
        {"due again", {103, 37}, 140, false, 25, true, 0, true, 40, {140, 40}},
        // Paused, or with the ring empty, only a wake ends the sleep.
        {"paused", {0, 0}, 500, true, 25, true, 0, false, woken, {0, 0}},
        {"paused, due", {0, 10}, 500, true, 25, true, 0, false, woken, {0, 10}},
        {"empty ring", {0, 0}, 100, false, 25, false, 0, true, woken, {100, 0}},
        // A show that took the whole interval: no sleep, no new step time, due at once.
        {"slow show", {50, 10}, 100, false, 25, true, 45, true, 0, {50, 0}},
        // Above 1000 a second the interval is 0: pictures go out without sleeping, but an empty
        // ring still sleeps.
        {"rate 2000, picture", {0, 0}, 100, false, 2000, true, 0, true, 0, {0, 0}},
        {"rate 2000, empty", {0, 0}, 100, false, 2000, false, 0, true, woken, {100, 0}},
        // A rate of 0 counts as 1: one picture a second.
        {"rate 0", {0, 0}, 100, false, 0, true, 0, true, 1000, {100, 1000}},
        // Across the wrap of the 32-bit clock.
        {"wrap, not yet due", {wrap, 40}, wrap + 30, false, 25, true, 0, false, 10, {wrap, 40}},
        {"wrap, due", {wrap, 40}, wrap + 40, false, 25, true, 1, true, 39, {wrap + 41, 39}},
        {"8x, 5 ms", {0, 0}, 10, false, 200, true, 0, true, 5, {10, 5}},
        {"1/8 of 25", {0, 0}, 10, false, 3, true, 1, true, 332, {11, 332}},
        // A live source's next picture is due 1 ms before the interval is up.
        {"live, shown", {0, 0}, 100, false, 25, true, 3, true, 36, {103, 36}, true},
        {"live, due again", {103, 36}, 139, false, 25, true, 0, true, 39, {139, 39}, true},
        {"live, slow show", {0, 0}, 100, false, 25, true, 39, true, 0, {0, 0}, true},
        {"live, rate 2000", {0, 0}, 100, false, 2000, true, 0, true, 0, {0, 0}, true},
    };
    for (const StepCase &c : cases) {
        DisplayPacing pacing = c.before;
        int shows = 0;
        const DisplayStepResult step = StepDisplay(pacing, c.now, c.paused, c.rate, c.live, [&] {
            ++shows;
            return DisplayShowResult{c.ringHasPicture, c.now + c.showMs};
        });
        EXPECT_EQ(step.due, c.due) << c.name;
        EXPECT_EQ(shows, c.due ? 1 : 0) << c.name;
        EXPECT_EQ(step.took, c.due && c.ringHasPicture) << c.name;
        EXPECT_EQ(step.sleepMs, c.sleepMs) << c.name;
        EXPECT_EQ(pacing.lastStepTime, c.after.lastStepTime) << c.name;
        EXPECT_EQ(pacing.wait, c.after.wait) << c.name;
    }
}

// Stepping a fake clock through a second at 25 fps with a full ring, each show lasting 1 ms and
// each sleep as long as the step asks, shows 25 pictures 40 ms apart, whatever the clock's
// starting point (here just before its wrap).
TEST(DisplayPacing, ASecondAt25FpsShows25PicturesEvenly) {
    for (uint32_t start : {0u, 0xFFFFFF00u}) {
        DisplayPacing pacing{start, 0};
        uint32_t now = start;
        std::vector<uint32_t> shownAt;
        while (uint32_t(now - start) < 1000) {
            const DisplayStepResult step = StepDisplay(pacing, now, false, 25, false, [&] {
                shownAt.push_back(now);
                return DisplayShowResult{true, now + 1};
            });
            ASSERT_TRUE(step.due);
            now += 1 + step.sleepMs;
        }
        ASSERT_EQ(shownAt.size(), 25u) << start;
        for (size_t i = 1; i < shownAt.size(); ++i)
            EXPECT_EQ(uint32_t(shownAt[i] - shownAt[i - 1]), 40u) << start << " " << i;
    }
}
