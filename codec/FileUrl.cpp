/*
 * Adds or strips the "file:" prefix, so a plain path survives the trip to a URL and back
 * unchanged.
 */
#include "codec/FileUrl.h"

#include <cstring>

namespace {

constexpr char kFileProtocol[] = "file:";
// sizeof counts the closing zero too; the prefix itself is 5 characters.
constexpr size_t kFileProtocolLength = sizeof kFileProtocol - 1;

}  // namespace

std::string FileProtocolUrl(const char *path) {
    if (path == nullptr)
        return kFileProtocol;
    if (std::strncmp(path, kFileProtocol, kFileProtocolLength) == 0)
        return path;
    return std::string(kFileProtocol) + path;
}

const char *FileProtocolPath(const char *url) {
    if (url != nullptr && std::strncmp(url, kFileProtocol, kFileProtocolLength) == 0)
        return url + kFileProtocolLength;
    return url;
}
