// Test programs link the internal static library, whose load-time set-up runs only in the shared
// library; this runs the same set-up before main so tests see FFmpeg as hosts do (its log off).
#include "codec/CodecLibrary.h"

namespace {
const bool g_started = (InitCodecLibrary(), true);
}
