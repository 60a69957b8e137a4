// Why an input the decoder could not open does not open, in the words a user reads: the
// library reports only that the open failed, so the demo looks at the input itself.
#pragma once

#include <chrono>
#include <string>

// For a local path: "no such file", "is a directory", "permission denied", "a container this
// library does not read (<FFmpeg's name of it>)" for a file that FFmpeg recognises by its
// content in a container the library does not open (Matroska, for one), or else "not a media
// file". For an rtsp:// address a TCP connection to its host and port (554 when none is given)
// tells "unknown host", "connection refused", "timed out" (nothing answered within
// connectTimeout) or the system's own words for another connection error; a server that
// accepts the connection gives "no media stream there".
std::string OpenFailureReason(const std::string &input, std::chrono::milliseconds connectTimeout);

// The containers that the library reads files in, by FFmpeg's names of their demuxers, comma
// separated: AVI, MP4/MOV, MPEG-TS, ASF, RealMedia and raw H.264, H.265 and Motion JPEG.
extern const char kContainersRead[];
