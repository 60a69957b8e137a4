#pragma once

// Sets FFmpeg up for the library: its network layer started; FFmpeg's log stays as the host set
// it. Runs by itself when the library is loaded; calling it again does nothing.
void InitCodecLibrary();
// Takes FFmpeg's network layer down again; runs by itself when the library is unloaded.
void UninitCodecLibrary();
