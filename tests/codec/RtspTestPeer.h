// A loopback RTSP peer of the tests' own, on plain sockets: it answers OPTIONS, DESCRIBE (one
// H.264 video stream), SETUP (interleaved in the TCP connection) and PLAY, and then ends the
// session the way the test asks: it resets the connection, closes it, or stays silent.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qktest {

class RtspTestPeer {
public:
    enum class Ending { Reset, Close, Silence };

    explicit RtspTestPeer(Ending ending);
    ~RtspTestPeer();
    RtspTestPeer(const RtspTestPeer &) = delete;
    RtspTestPeer &operator=(const RtspTestPeer &) = delete;

    bool ok() const { return port_ > 0; }
    std::string url() const { return "rtsp://127.0.0.1:" + std::to_string(port_) + "/peer"; }
    // The methods of the requests answered so far, in order.
    std::vector<std::string> Methods();

private:
    void Run();
    void Serve(int connection);
    // Cuts the next whole request out of what was received; false while it is incomplete.
    static bool TakeRequest(std::string &pending, std::string &request);
    // Answers one request; true when it was PLAY.
    bool Answer(int connection, const std::string &request);
    bool Stopping() const { return stop_.load(); }

    const Ending ending_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> methods_;
    std::thread thread_;
};

}  // namespace qktest
