#include "codec/CodecLibrary.h"

#include <cstdarg>
#include <mutex>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace {

std::mutex g_libraryMutex;
bool g_initialised = false;

void DropFfmpegLog(void *, int, const char *, va_list) {}

__attribute__((constructor)) void LoadCodecLibrary() { InitCodecLibrary(); }
__attribute__((destructor)) void UnloadCodecLibrary() { UninitCodecLibrary(); }

}  // namespace

void InitCodecLibrary() {
    std::lock_guard<std::mutex> lock(g_libraryMutex);
    if (g_initialised)
        return;
    avformat_network_init();
    av_log_set_level(AV_LOG_QUIET);
    av_log_set_callback(DropFfmpegLog);
    g_initialised = true;
}

void UninitCodecLibrary() {
    std::lock_guard<std::mutex> lock(g_libraryMutex);
    if (!g_initialised)
        return;
    avformat_network_deinit();
    g_initialised = false;
}
