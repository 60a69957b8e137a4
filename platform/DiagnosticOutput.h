// The two text outputs of the library: the debug output (what a debugger would show) and the
// message output (what a message box would show). Both go to standard error unless a test
// captures them.
#pragma once

#include <functional>
#include <string>

namespace qk {

// Writes a line of debug output.
void OutputDebugText(const std::string &text);
// Shows a message: caption and text go to the message output; returns at once.
void ShowMessage(const std::string &text, const std::string &caption);

// Test hooks: a sink receives every text instead of standard error; an empty function restores it.
using DebugSink = std::function<void(const std::string &text)>;
using MessageSink = std::function<void(const std::string &text, const std::string &caption)>;
void SetDebugSink(DebugSink sink);
void SetMessageSink(MessageSink sink);

}  // namespace qk
