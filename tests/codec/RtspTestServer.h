// Runs rtsp_test_server (a GStreamer RTSP server on loopback) for the length of a test.
#pragma once

#include <string>
#include <sys/types.h>

namespace qktest {

class RtspTestServer {
public:
    // Starts the server on a free loopback port serving the MP4 file (H.264) or AVI file
    // (H.264 and A-law sound) and waits (up to 10 s)
    // until it listens. ok() tells whether it came up.
    explicit RtspTestServer(const std::string &file);
    ~RtspTestServer();
    RtspTestServer(const RtspTestServer &) = delete;
    RtspTestServer &operator=(const RtspTestServer &) = delete;

    bool ok() const { return port_ > 0; }
    int port() const { return port_; }
    std::string url() const { return "rtsp://127.0.0.1:" + std::to_string(port_) + "/test"; }

private:
    pid_t pid_ = -1;
    int input_ = -1;   // the server's standard input: closing it ends the server
    int output_ = -1;  // its standard output, where it says "ready <port>"
    int port_ = 0;
};

}  // namespace qktest
