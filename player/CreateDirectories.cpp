#include "player/CreateDirectories.h"

#include <string>
#include <sys/stat.h>

void CreateDirectories(const char *path, const MakeDirectoryFn &makeDirectory) {
    if (!path || !*path)
        return;
    std::string part;
    for (const char *p = path; *p; ++p) {
        const bool separator = *p == '/' || *p == '\\';
        if (separator && p != path && p[-1] != ':')
            makeDirectory(part.c_str());
        part.push_back(*p);
    }
}

void CreateDirectories(const char *path) {
    CreateDirectories(path, [](const char *folder) { return ::mkdir(folder, 0777); });
}
