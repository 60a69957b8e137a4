// Switches of the display layer that tests use to drive every path of the display code:
// refused FourCC surfaces, another display depth, failing calls, transient "still drawing"
// answers, lost surfaces, and an X server without shared memory. All are process-wide;
// ResetDisplaySwitches puts every one back to normal.
#pragma once

#include <cstdint>

namespace qk {

// Calls of the layer that a test can make fail.
enum class DisplayCall {
    CreateDevice,        // DirectDrawCreateEx
    CooperativeLevel,    // IDirectDraw7::SetCooperativeLevel
    PrimarySurface,      // CreateSurface of the primary surface
    OffscreenSurface,    // CreateSurface of any off-screen surface (RGB or FourCC)
    CreateClipper,       // IDirectDraw7::CreateClipper
    ClipperWindow,       // IDirectDrawClipper::SetHWnd
    SetClipper,          // IDirectDrawSurface7::SetClipper
    Count
};

void ResetDisplaySwitches();

// Off-screen surfaces with a FourCC pixel format are refused (DDERR_INVALIDPIXELFORMAT).
void SetDisplayRefusesFourcc(bool refuse);
bool DisplayRefusesFourcc();

// The depth of the display's own RGB format: 32 (B, G, R, X; the default), 24 (R, G, B) or
// 16 (5-6-5). Off-screen RGB surfaces made afterwards take it.
void SetDisplayDepth(int bitsPerPixel);
int DisplayDepth();

// The next `times` calls of `call` (after `skip` calls that succeed) answer `result`;
// times -1 makes them fail until the switches are reset.
void FailDisplayCall(DisplayCall call, int times, int skip = 0, int32_t result = 0);
// Consumes one planned failure of `call`: the result to answer, or 0 to go on normally.
int32_t TakeDisplayFailure(DisplayCall call);

// The next `times` Lock and Blt calls answer DDERR_WASSTILLDRAWING.
void AnswerStillDrawing(int times);
bool TakeStillDrawing();

// Every surface that exists now is lost (Lock, Blt and GetDC answer DDERR_SURFACELOST);
// surfaces made afterwards are fine.
void LoseDisplaySurfaces();
// While on, every surface is lost, also those made afterwards.
void SetDisplaySurfacesAlwaysLost(bool on);
// The generation a new surface gets, and whether a surface of `generation` is lost.
uint64_t DisplaySurfaceGeneration();
bool DisplaySurfaceIsLost(uint64_t generation);

// The X11 back end behaves as if the server had no MIT-SHM extension.
void SetDisplayShmDisabled(bool disabled);
bool DisplayShmDisabled();

}  // namespace qk
