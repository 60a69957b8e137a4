// The speed of a player: the codes hosts use, the factors the player keeps, and the display
// rate a factor gives.
#pragma once

// The factor of a speed code: -4 to 4 give -16, -8, -4, -2, 1, 2, 4, 8, 16; any other code 0.
int SpeedCodeToFactor(int code);
// The code of a factor by the same table; false (and *code untouched) for a factor outside it.
bool SpeedFactorToCode(int factor, int *code);
// True for the factors a player plays at: 1, 2, 4, 8 (faster) and -2, -4, -8 (slower).
bool IsPlayableSpeedFactor(int factor);
// The display rate of a base rate at a playable factor: base times the factor, or base divided
// by it for slow-downs; never below 1, so that the display interval stays defined.
int DisplayRateForSpeed(int baseRate, int factor);
