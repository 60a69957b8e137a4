// The answers of the display layer that tests decide, to drive every path of the display code:
// failing calls, transient "still drawing" answers, lost surfaces, the surface formats of another
// display, and an X server that breaks its connection or offers no shared memory. The layer asks
// the faults in force at each of these points; unless a test installs its own
// (platform/testing/DisplayTestSwitches.h), every answer is the normal one.
#pragma once

#include <cstdint>

#include "platform/DirectDrawLayer.h"

namespace qk {

// Calls of the layer that can be made to fail.
enum class DisplayCall {
    CreateDevice,      // DirectDrawCreateEx
    CooperativeLevel,  // IDirectDraw7::SetCooperativeLevel
    PrimarySurface,    // CreateSurface of the primary surface
    OffscreenSurface,  // CreateSurface of any off-screen surface (RGB or FourCC)
    CreateClipper,     // IDirectDraw7::CreateClipper
    ClipperWindow,     // IDirectDrawClipper::SetHWnd
    SetClipper,        // IDirectDrawSurface7::SetClipper
    Count
};

class DisplayFaults {
public:
    virtual ~DisplayFaults() = default;
    // The result of `call` before it acts: DD_OK to go on normally.
    virtual HRESULT Fault(DisplayCall) { return DD_OK; }
    // Off-screen surfaces with a FourCC pixel format are refused (DDERR_INVALIDPIXELFORMAT).
    virtual bool RefusesFourcc() { return false; }
    // The depth of the display's own RGB format: 32 (B, G, R, X), 24 (R, G, B) or 16 (5-6-5).
    virtual int Depth() { return 32; }
    // This Lock or Blt answers DDERR_WASSTILLDRAWING.
    virtual bool StillDrawing() { return false; }
    // The generation a new surface is stamped with, and whether the surfaces of `generation` are
    // lost (Lock, Blt and GetDC answer DDERR_SURFACELOST).
    virtual uint64_t SurfaceGeneration() { return 0; }
    virtual bool SurfaceLost(uint64_t) { return false; }
    // The X11 back end uses MIT-SHM where the server offers it.
    virtual bool SharedMemoryAllowed() { return true; }
    // Runs before each X11 window query, with the socket of the query connection.
    virtual void BeforeX11Query(int) {}
};

// The faults in force; never null.
DisplayFaults &CurrentDisplayFaults();
// Installs `faults` (none again when null); gives the ones it replaces (null for none).
DisplayFaults *SetDisplayFaults(DisplayFaults *faults);

}  // namespace qk
