/*
 * Plays the server side of an RTSP session on one background thread, up to the answer to PLAY, and
 * sends no media. The constructor listens on loopback and starts Run, which hands one connection
 * at a time to Serve; Serve collects bytes, TakeRequest cuts requests out of them, and Answer logs
 * the method and replies. The thread shares stop_ with the destructor and, under mutex_, methods_
 * with Methods().
 */
#include "tests/codec/RtspTestPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>

namespace qktest {

namespace {

// Length of one poll. stop_ is looked at between polls, so this bounds how long an idle thread
// holds up the destructor.
constexpr int kPollMs = 20;
constexpr const char *kSession = "5A17C0DE";

std::string Sdp() {
    return "v=0\r\n"
           "o=- 1 1 IN IP4 127.0.0.1\r\n"
           "s=peer\r\n"
           "c=IN IP4 127.0.0.1\r\n"
           "t=0 0\r\n"
           "m=video 0 RTP/AVP 96\r\n"
           "a=rtpmap:96 H264/90000\r\n"
           "a=fmtp:96 packetization-mode=1\r\n"
           "a=control:track1\r\n";
}

// Ignores the case of the name and gives an empty string when the header is absent. getline leaves
// the '\r' on, so "CSeq: 2\r" is trimmed at both ends to "2".
std::string HeaderValue(const std::string &request, const char *name) {
    std::istringstream lines(request);
    std::string line;
    const size_t length = std::strlen(name);
    while (std::getline(lines, line)) {
        if (line.size() > length && strncasecmp(line.c_str(), name, length) == 0 &&
            line[length] == ':') {
            std::string value = line.substr(length + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                value.erase(value.begin());
            while (!value.empty() && (value.back() == '\r' || value.back() == ' '))
                value.pop_back();
            return value;
        }
    }
    return "";
}

bool SendAll(int socket, const std::string &text) {
    size_t sent = 0;
    while (sent < text.size()) {
        // MSG_NOSIGNAL makes sending to a client that has gone fail with an error instead of
        // raising SIGPIPE, which would end the test process. send may take only part of the text,
        // hence the loop.
        ssize_t n = send(socket, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

}  // namespace

RtspTestPeer::RtspTestPeer(Ending ending) : ending_(ending) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0)
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The zero port lets the system choose a free one, and getsockname then puts the real port
    // into address. On failure port_ stays 0, so ok() is false and no thread starts.
    if (bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(listener_, 4) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread(&RtspTestPeer::Run, this);
}

RtspTestPeer::~RtspTestPeer() {
    // Set before the join, or Run would not end; the listener is closed after it because the
    // thread polls it until then.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (listener_ >= 0)
        close(listener_);
}

std::vector<std::string> RtspTestPeer::Methods() {
    std::lock_guard lock(mutex_);
    return methods_;
}

void RtspTestPeer::Run() {
    while (!Stopping()) {
        pollfd waiting{listener_, POLLIN, 0};
        if (poll(&waiting, 1, kPollMs) <= 0)
            continue;
        int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0)
            Serve(connection);
    }
}

void RtspTestPeer::Serve(int connection) {
    std::string pending;
    bool playing = false;
    bool open = true;
    while (open && !Stopping() && !(playing && ending_ != Ending::Silence)) {
        std::string request;
        // Buffered requests go first: one recv can bring several, and poll would not report them
        // again.
        if (!playing && TakeRequest(pending, request)) {
            playing = Answer(connection, request);
            continue;
        }
        pollfd waiting{connection, POLLIN, 0};
        if (poll(&waiting, 1, kPollMs) <= 0)
            continue;
        char buffer[2048];
        ssize_t n = recv(connection, buffer, sizeof buffer, 0);
        open = n > 0;  // else the client went away
        if (open && !playing)
            pending.append(buffer, size_t(n));  // once silent, whatever comes is left unanswered
    }
    if (playing && ending_ == Ending::Reset) {
        // Closing with a zero linger time sends a reset instead of the orderly end.
        linger reset{1, 0};
        setsockopt(connection, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    } else if (playing && ending_ == Ending::Close) {
        shutdown(connection, SHUT_RDWR);
    }
    close(connection);
}

bool RtspTestPeer::TakeRequest(std::string &pending, std::string &request) {
    size_t end = pending.find("\r\n\r\n");
    if (end == std::string::npos)
        return false;
    request = pending.substr(0, end + 4);
    // A missing Content-Length counts as 0. With the blank line found at 27 the headers take 31
    // bytes, and a 10-byte body makes whole 41; the body is dropped.
    size_t whole = end + 4 + size_t(std::atoi(HeaderValue(request, "Content-Length").c_str()));
    if (pending.size() < whole)
        return false;
    pending.erase(0, whole);
    return true;
}

bool RtspTestPeer::Answer(int connection, const std::string &request) {
    const std::string method = request.substr(0, request.find(' '));
    // Without a space method is the whole request, and size() + 1 would make substr throw; min
    // prevents that.
    std::string url = request.substr(std::min(request.size(), method.size() + 1));
    url = url.substr(0, url.find(' '));
    std::string reply = "RTSP/1.0 200 OK\r\nCSeq: " + HeaderValue(request, "CSeq") + "\r\n";
    std::string content;
    const std::string session = "Session: " + std::string(kSession) + "\r\n";
    if (method == "OPTIONS") {
        reply += "Public: OPTIONS, DESCRIBE, SETUP, PLAY, PAUSE, TEARDOWN\r\n";
    } else if (method == "DESCRIBE") {
        content = Sdp();
        // The base ends in a slash so that the SDP's "track1" resolves to .../peer/track1.
        reply += "Content-Base: " + url + "/\r\nContent-Type: application/sdp\r\n";
    } else if (method == "SETUP") {
        reply += "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n" + session;
    } else if (method == "PLAY") {
        reply += session + "Range: npt=0.000-\r\n";
    } else {
        reply += session;
    }
    reply += "Content-Length: " + std::to_string(content.size()) + "\r\n\r\n" + content;
    {
        // Logged before the reply is sent, so a client holding its answer to PLAY already finds
        // PLAY in Methods().
        std::lock_guard lock(mutex_);
        methods_.push_back(method);
    }
    SendAll(connection, reply);
    return method == "PLAY";
}

}  // namespace qktest
