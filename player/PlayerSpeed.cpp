/*
 * Converts between speed codes and factors through one table, and derives a display rate from a
 * factor.
 */
#include "player/PlayerSpeed.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int kFactorOfCode[] = {-16, -8, -4, -2, 1, 2, 4, 8, 16};  // codes -4 to 4
constexpr int kLowestCode = -4;

}  // namespace

int SpeedCodeToFactor(int code) {
    if (code < kLowestCode || code > kLowestCode + 8)
        return 0;
    // Code -3 reads index 1, which is -8.
    return kFactorOfCode[code - kLowestCode];
}

bool SpeedFactorToCode(int factor, int *code) {
    for (int i = 0; i < 9; ++i) {
        if (kFactorOfCode[i] == factor) {
            *code = i + kLowestCode;
            return true;
        }
    }
    return false;
}

// Narrower than the table: 16 and -16 have codes but are refused here.
bool IsPlayableSpeedFactor(int factor) {
    switch (factor) {
    case 1:
    case 2:
    case 4:
    case 8:
    case -2:
    case -4:
    case -8: return true;
    default: return false;
    }
}

int DisplayRateForSpeed(int baseRate, int factor) {
    // Integer division rounds down: 25 at -4 gives 6, while 4 at -8 gives 0 and is raised to 1. A
    // factor of 0 would divide by zero, so callers must exclude it.
    const int rate = factor > 0 ? baseRate * factor : baseRate / std::abs(factor);
    return std::max(rate, 1);
}
