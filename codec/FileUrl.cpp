#include "codec/FileUrl.h"

#include <cstring>

std::string FileProtocolUrl(const char *path) {
    if (path == nullptr)
        return "file:";
    if (std::strncmp(path, "file:", 5) == 0)
        return path;
    return std::string("file:") + path;
}
