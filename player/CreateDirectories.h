// Makes the missing folders of a file path, from the outside in, so that a recording or a
// snapshot can be written where the host asked.
#pragma once

#include <functional>

// Makes one folder: 0, or -1 (the result is not looked at). The real one is mkdir with 0777.
using MakeDirectoryFn = std::function<int(const char *path)>;

// Passes every leading part of `path` that ends before a slash or backslash to makeDirectory:
// not for a separator that is the path's first byte or follows a colon (a drive such as D:),
// and never the part after the last separator, which is the file name. A null or empty path
// makes nothing; a folder that exists or cannot be made is passed over. Any length.
void CreateDirectories(const char *path, const MakeDirectoryFn &makeDirectory);
void CreateDirectories(const char *path);
