// The speed tables: codes to factors and back, and the display rate each factor gives.
#include <gtest/gtest.h>

#include "player/PlayerSpeed.h"

TEST(PlayerSpeed, CodesMapToFactorsAndBack) {
    struct Case {
        int code;
        int factor;
    };
    // A factor is 2 to the power of the code's size, with the code's sign: 3 gives 8 and -3 gives
    // -8. Code 0 is normal speed, factor 1.
    const Case cases[] = {{-4, -16}, {-3, -8}, {-2, -4}, {-1, -2}, {0, 1},
                          {1, 2},    {2, 4},   {3, 8},   {4, 16}};
    for (const Case &c : cases) {
        EXPECT_EQ(SpeedCodeToFactor(c.code), c.factor) << c.code;
        // 99 is no valid code, so a conversion that wrote nothing would show.
        int code = 99;
        EXPECT_TRUE(SpeedFactorToCode(c.factor, &code));
        EXPECT_EQ(code, c.code);
    }
    EXPECT_EQ(SpeedCodeToFactor(5), 0);
    EXPECT_EQ(SpeedCodeToFactor(-5), 0);
    int code = 99;
    EXPECT_FALSE(SpeedFactorToCode(0, &code));
    EXPECT_FALSE(SpeedFactorToCode(3, &code));
    // A failed conversion leaves the caller's value alone.
    EXPECT_EQ(code, 99);
}

TEST(PlayerSpeed, PlayableFactorsAndTheirDisplayRates) {
    struct Case {
        int base;
        int factor;
        bool playable;
        int rate;
    };
    // Speeding up multiplies the base rate, 25 * 8 = 200. Slowing down divides and drops the
    // fraction, 25 / 8 = 3. Factors 16 and -16 have codes but are not playable.
    const Case cases[] = {
        {25, 1, true, 25},
        {25, 2, true, 50},
        {25, 8, true, 200},
        {25, -2, true, 12},
        {25, -8, true, 3},
        {30, -4, true, 7},
        {25, 16, false, 0},
        {25, -16, false, 0},
        {25, 0, false, 0},
        // A slow-down below one picture a second still shows one a second.
        {7, -8, true, 1},
        {1, -2, true, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(IsPlayableSpeedFactor(c.factor), c.playable) << c.factor;
        // The rate 0 in the unplayable rows only fills the column and is not compared.
        if (c.playable) {
            EXPECT_EQ(DisplayRateForSpeed(c.base, c.factor), c.rate) << c.base << " " << c.factor;
        }
    }
}
