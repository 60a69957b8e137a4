// Why a source does not open, worked out by the demo from the source itself: local paths by
// what is there, rtsp:// addresses by a TCP connection to local listeners made here.
#include "OpenFailureReason.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
}

#include "codec/BaseDecode.h"

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kTimeout{300};

class Socket {
public:
    explicit Socket(int family = AF_INET, int flags = 0)
        : fd_(socket(family, SOCK_STREAM | flags, 0)) {}
    ~Socket() {
        if (fd_ >= 0)
            close(fd_);
    }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Makes `listener` listen on a loopback port the system picks; returns the port, -1 on failure.
int ListenOnLoopback(const Socket &listener, int backlog) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener.fd(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(listener.fd(), backlog) != 0 ||
        getsockname(listener.fd(), reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return -1;
    return ntohs(address.sin_port);
}

std::string Address(int port, const std::string &path = "/stream") {
    return "rtsp://127.0.0.1:" + std::to_string(port) + path;
}

TEST(OpenFailureReason, LocalPaths) {
    char dirTemplate[] = "/tmp/qkdemo-reason.XXXXXX";
    const std::string dir = mkdtemp(dirTemplate);
    const std::string text = dir + "/notes.txt";
    std::FILE *file = std::fopen(text.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("not a picture\n", file);
    std::fclose(file);
    // 5000 bytes of noise (fixed seed), in which FFmpeg, probing to the end, sees an MP3 stream
    // with the faintest likeness.
    const std::string noise = dir + "/noise.bin";
    file = std::fopen(noise.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    uint32_t state = 12345;
    for (int i = 0; i < 5000; ++i) {
        state = state * 1664525u + 1013904223u;
        std::fputc(int(state >> 24), file);
    }
    std::fclose(file);

    const struct {
        std::string path;
        const char *reason;
    } cases[] = {
        {dir + "/missing.avi", "no such file"},
        {text + "/below-a-file.avi", "no such file"},  // a file where a folder is expected
        {dir, "is a directory"},
        {text, "not a media file"},
        {noise, "not a media file"},
        // FFmpeg reads it; its name for the container is given.
        {QK_FIXTURE_DIR "/demo/h264.mkv",
         "a container this library does not read (Matroska / WebM)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(OpenFailureReason(c.path, kTimeout), c.reason) << c.path;
    std::remove(text.c_str());
    std::remove(noise.c_str());
    rmdir(dir.c_str());
}

TEST(OpenFailureReason, RtspAddressOfAClosedPortIsRefused) {
    int port;
    {
        const Socket probe;
        port = ListenOnLoopback(probe, 1);
        ASSERT_GT(port, 0);
    }  // closed: the port now refuses
    for (const std::string &address :
         {Address(port), Address(port, ""),
          "rtsp://user:secret@127.0.0.1:" + std::to_string(port) + "/x",
          "RTSP://127.0.0.1:" + std::to_string(port) + "/x",
          // a host in brackets (the IPv6 form) keeps its port apart
          "rtsp://[127.0.0.1]:" + std::to_string(port) + "/x"})
        EXPECT_EQ(OpenFailureReason(address, kTimeout), "connection refused") << address;
}

TEST(OpenFailureReason, RtspServerThatAcceptsGivesNoStream) {
    const Socket listener;
    const int port = ListenOnLoopback(listener, 4);
    ASSERT_GT(port, 0);
    EXPECT_EQ(OpenFailureReason(Address(port), kTimeout), "no media stream there");
}

TEST(OpenFailureReason, RtspServerThatNeverAnswersTimesOut) {
    // A listener whose accept queue is full drops new connection requests unanswered.
    const Socket listener;
    const int port = ListenOnLoopback(listener, 0);
    ASSERT_GT(port, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    std::vector<std::unique_ptr<Socket>> queued;
    for (int i = 0; i < 4; ++i) {
        queued.push_back(std::make_unique<Socket>(AF_INET, SOCK_NONBLOCK));
        connect(queued.back()->fd(), reinterpret_cast<sockaddr *>(&address), sizeof address);
    }
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(OpenFailureReason(Address(port), kTimeout), "timed out");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(OpenFailureReason, RtspAddressWithoutAHostOrWithAnUnknownOne) {
    EXPECT_EQ(OpenFailureReason("rtsp:///stream", kTimeout), "no host in the address");
    EXPECT_EQ(OpenFailureReason("rtsp://no-such-camera.invalid/stream", kTimeout), "unknown host");
}

}  // namespace

namespace {

// The demo's list of the containers the library reads is the library's own, the network
// source aside: every FFmpeg demuxer that the library opens files with is in it, and nothing
// else.
TEST(OpenFailureReason, NamesTheContainersTheLibraryReads) {
    // The library's own check of a demuxer's name.
    struct Library : BasicCodec::CBaseDecode {
        using CBaseDecode::FindConfiguredInputFormat;
    };
    void *next = nullptr;
    int read = 0;
    while (const AVInputFormat *format = av_demuxer_iterate(&next)) {
        // A demuxer of several names ("mov,mp4,...") is asked for by its first.
        const std::string name(format->name, std::strcspn(format->name, ","));
        const bool library = Library::FindConfiguredInputFormat(name.c_str()) && name != "rtsp";
        EXPECT_EQ(av_match_list(format->name, kContainersRead, ',') > 0, library) << format->name;
        read += library;
    }
    EXPECT_EQ(read, 8);
}

}  // namespace
