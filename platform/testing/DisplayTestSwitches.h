// Switches of the display layer that tests use to drive every path of the display code:
// refused FourCC surfaces, another display depth, failing calls, transient "still drawing"
// answers, lost surfaces, and an X server without shared memory or whose connection breaks.
// They are the display faults (platform/DisplayFaults.h) of the tests, installed by the first
// switch used; all are process-wide, and ResetDisplaySwitches puts every one back to normal.
#pragma once

#include <cstdint>

#include "platform/DisplayFaults.h"

namespace qk {

void ResetDisplaySwitches();

// Off-screen surfaces with a FourCC pixel format are refused (DDERR_INVALIDPIXELFORMAT).
void SetDisplayRefusesFourcc(bool refuse);

// The depth of the display's own RGB format: 32 (B, G, R, X; the default), 24 (R, G, B) or
// 16 (5-6-5). Off-screen RGB surfaces made afterwards take it.
void SetDisplayDepth(int bitsPerPixel);

// The next `times` calls of `call` (after `skip` calls that succeed) answer `result`
// (DDERR_GENERIC for 0); times -1 makes them fail until the switches are reset.
void FailDisplayCall(DisplayCall call, int times, int skip = 0, int32_t result = 0);

// The next `times` Lock and Blt calls answer DDERR_WASSTILLDRAWING.
void AnswerStillDrawing(int times);

// Every surface that exists now is lost (Lock, Blt and GetDC answer DDERR_SURFACELOST);
// surfaces made afterwards are fine.
void LoseDisplaySurfaces();
// While on, every surface is lost, also those made afterwards.
void SetDisplaySurfacesAlwaysLost(bool on);

// The X11 back end behaves as if the server had no MIT-SHM extension.
void SetDisplayShmDisabled(bool disabled);

// The next X11 window query finds its connection cut, as when the server went away; the query
// after it opens a new one.
void CutX11QueryConnection();

}  // namespace qk
