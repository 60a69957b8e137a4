// Host paths are file names: FFmpeg must neither take their first part for a protocol ("pipe:1",
// "http://h/x.avi") nor misread a colon in them ("a:b.avi").
#pragma once

#include <string>

// The URL of FFmpeg's file protocol for a path; a path that already names that protocol
// ("file:...") is kept as it is.
std::string FileProtocolUrl(const char *path);
// The file name that FFmpeg's file protocol opens for such a URL: the path without "file:".
const char *FileProtocolPath(const char *url);
