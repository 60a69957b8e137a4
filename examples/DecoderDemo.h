// The decoder demo: what the decoder interface (the Qk / BC_Qk functions) gives a host.
#pragma once

#include <string>

// With no source: makes a short camera-like stream (H.264 video with G.711 A-law sound) with
// the ffmpeg tool, feeds it frame by frame as a camera's host would, pulls every decoded frame
// and reports what came out. With a source (a file or an rtsp:// address): reads it to its end,
// showing the play time of the total time, and records it to `recording` when that is not
// empty. Returns the process exit code: 0 when pictures came out.
int RunDecoderDemo(const std::string &source, const std::string &recording);
