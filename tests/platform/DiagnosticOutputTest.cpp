/*
 * Checks that text and messages sent through the diagnostic calls reach the installed sinks in
 * call order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/DiagnosticOutput.h"

TEST(DiagnosticOutput, SinksCaptureDebugTextAndMessages) {
    std::vector<std::string> seen;
    qk::SetDebugSink([&](const std::string &t) { seen.push_back("debug:" + t); });
    qk::SetMessageSink(
        [&](const std::string &t, const std::string &c) { seen.push_back(c + ":" + t); });
    qk::OutputDebugText("thread ends\n");
    qk::ShowMessage("no device", "caption");
    // Both sinks capture the local vector by reference, so they are taken out before it ends.
    qk::SetDebugSink({});
    qk::SetMessageSink({});
    EXPECT_EQ(seen, (std::vector<std::string>{"debug:thread ends\n", "caption:no device"}));
}
