/*
 * Sends debug text and messages to an installed sink, or to standard error when the sink is empty.
 * One mutex guards both sinks and is held while a sink runs, so a sink must not call back into
 * these functions, and a replaced sink is no longer running once its setter returns.
 */
#include "platform/DiagnosticOutput.h"

#include <cstdio>
#include <mutex>

namespace qk {
namespace {

std::mutex g_sinkMutex;
DebugSink g_debugSink;
MessageSink g_messageSink;

}  // namespace

void OutputDebugText(const std::string &text) {
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    if (g_debugSink) {
        g_debugSink(text);
        return;
    }
    std::fputs(text.c_str(), stderr);
}

void ShowMessage(const std::string &text, const std::string &caption) {
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    if (g_messageSink) {
        g_messageSink(text, caption);
        return;
    }
    std::fprintf(stderr, "[%s] %s\n", caption.c_str(), text.c_str());
}

void SetDebugSink(DebugSink sink) {
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    g_debugSink = std::move(sink);
}

void SetMessageSink(MessageSink sink) {
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    g_messageSink = std::move(sink);
}

}  // namespace qk
