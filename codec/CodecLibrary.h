#pragma once

// Sets FFmpeg up for the library: the network layer started and FFmpeg's log switched off.
// Runs by itself when the library is loaded; calling it again does nothing.
void InitCodecLibrary();
// Takes FFmpeg's network layer down again; runs by itself when the library is unloaded.
void UninitCodecLibrary();
