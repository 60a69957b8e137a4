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
};

}  // namespace

TEST(DisplayPacing, StepTable) {
    const uint32_t wrap = 0xFFFFFFF0u;  // 16 ms before the 32-bit clock wraps
    const StepCase cases[] = {
        // 25 fps: interval 40; a picture is due 39 ms after the step that showed one began.
        {"due, shown", {0, 0}, 100, false, 25, true, 3, true, 2, {103, 36}},
        {"not yet due", {103, 36}, 138, false, 25, true, 0, false, 2, {103, 36}},
        {"due again", {103, 36}, 139, false, 25, true, 0, true, 2, {139, 39}},
        {"paused", {0, 0}, 500, true, 25, true, 0, false, 2, {0, 0}},
        // An empty ring is looked at again at the next poll.
        {"empty ring", {0, 0}, 100, false, 25, false, 0, true, 2, {100, 0}},
        // A show that took the whole interval: no sleep, no new step time, due at once.
        {"slow show", {50, 10}, 100, false, 25, true, 45, true, 0, {50, 0}},
        // Above 1000 a second the interval is 0: pictures go out without sleeping, but an empty
        // ring still sleeps.
        {"rate 2000, picture", {0, 0}, 100, false, 2000, true, 0, true, 0, {0, 0}},
        {"rate 2000, empty", {0, 0}, 100, false, 2000, false, 0, true, 2, {0, 0}},
        // A rate of 0 counts as 1: one picture a second.
        {"rate 0", {0, 0}, 100, false, 0, true, 0, true, 2, {100, 999}},
        // Across the wrap of the 32-bit clock.
        {"wrap, not yet due", {wrap, 39}, wrap + 30, false, 25, true, 0, false, 2, {wrap, 39}},
        {"wrap, due", {wrap, 39}, wrap + 39, false, 25, true, 1, true, 2, {wrap + 40, 38}},
        {"8x, 5 ms", {0, 0}, 10, false, 200, true, 0, true, 2, {10, 4}},
        {"1/8 of 25", {0, 0}, 10, false, 3, true, 1, true, 2, {11, 331}},
    };
    for (const StepCase &c : cases) {
        DisplayPacing pacing = c.before;
        int shows = 0;
        const DisplayStepResult step = StepDisplay(pacing, c.now, c.paused, c.rate, [&] {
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

// Stepping a fake clock through a second at 25 fps with a full ring shows 25 pictures at an
// even spacing, whatever the clock's starting point (here just before its wrap).
TEST(DisplayPacing, ASecondAt25FpsShows25PicturesEvenly) {
    for (uint32_t start : {0u, 0xFFFFFF00u}) {
        DisplayPacing pacing{start, 0};
        uint32_t now = start;
        std::vector<uint32_t> shownAt;
        while (uint32_t(now - start) < 1000) {
            const DisplayStepResult step = StepDisplay(pacing, now, false, 25, [&] {
                shownAt.push_back(now);
                return DisplayShowResult{true, now + 1};
            });
            now += step.sleepMs;
        }
        ASSERT_EQ(shownAt.size(), 25u) << start;
        for (size_t i = 1; i < shownAt.size(); ++i)
            EXPECT_EQ(uint32_t(shownAt[i] - shownAt[i - 1]), 40u) << start << " " << i;
    }
}
