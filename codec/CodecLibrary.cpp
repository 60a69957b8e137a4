#include "codec/CodecLibrary.h"

#include <mutex>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

std::mutex g_libraryMutex;
bool g_initialised = false;

__attribute__((constructor)) void LoadCodecLibrary() { InitCodecLibrary(); }
__attribute__((destructor)) void UnloadCodecLibrary() { UninitCodecLibrary(); }

}  // namespace

void InitCodecLibrary() {
    std::lock_guard<std::mutex> lock(g_libraryMutex);
    if (g_initialised)
        return;
    // FFmpeg's log level and callback are process-wide and belong to the host: a host that
    // uses FFmpeg itself keeps its own messages. Only the network layer is started here.
    avformat_network_init();
    g_initialised = true;
}

void UninitCodecLibrary() {
    std::lock_guard<std::mutex> lock(g_libraryMutex);
    if (!g_initialised)
        return;
    avformat_network_deinit();
    g_initialised = false;
}
