// Test programs link the internal static library, whose load-time set-up runs only in the shared
// library; this runs the same set-up before main. The library leaves FFmpeg's log to its host,
// and the tests, as a host, switch it off so that their output is their own.
extern "C" {
#include <libavutil/log.h>
}

#include "codec/CodecLibrary.h"

namespace {
const bool g_started = (InitCodecLibrary(), av_log_set_level(AV_LOG_QUIET), true);
}
