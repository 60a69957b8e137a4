#include "OpenFailureReason.h"

#include <netdb.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
}

const char kContainersRead[] = "asf,avi,h264,hevc,mjpeg,mov,mpegts,rm";

namespace {

constexpr char kRtspScheme[] = "rtsp://";
constexpr char kRtspDefaultPort[] = "554";

// The container that FFmpeg recognises the file at `path` to be in, from its content alone (a
// file's name must not make a text file pass for a media file); null when it recognises none.
// A short file is probed to its end, where FFmpeg takes even the faintest likeness; only a
// likeness that FFmpeg would not look further past counts here.
const AVInputFormat *RecognisedContainer(const std::string &path) {
    AVIOContext *input = nullptr;
    if (avio_open(&input, ("file:" + path).c_str(), AVIO_FLAG_READ) < 0)
        return nullptr;
    const AVInputFormat *format = nullptr;
    if (av_probe_input_buffer2(input, &format, "", nullptr, 0, 0) <= AVPROBE_SCORE_RETRY)
        format = nullptr;
    avio_closep(&input);
    return format;
}

std::string LocalFileReason(const std::string &path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0)
        return errno == ENOENT || errno == ENOTDIR ? "no such file" : std::strerror(errno);
    if (S_ISDIR(status.st_mode))
        return "is a directory";
    if (access(path.c_str(), R_OK) != 0)
        return "permission denied";
    const AVInputFormat *format = RecognisedContainer(path);
    if (format && !av_match_list(format->name, kContainersRead, ','))
        return std::string("a container this library does not read (") +
               (format->long_name ? format->long_name : format->name) + ")";
    return "not a media file";
}

struct HostAndPort {
    std::string host;
    std::string port;
};

// rtsp://[user[:password]@]host[:port][/path], the host possibly an IPv6 address in brackets.
HostAndPort SplitRtspAddress(const std::string &address) {
    std::string authority = address.substr(sizeof kRtspScheme - 1);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const size_t at = authority.rfind('@'); at != std::string::npos)
        authority.erase(0, at + 1);
    HostAndPort result{authority, kRtspDefaultPort};
    size_t portColon = std::string::npos;
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        result.host =
            authority.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        if (close != std::string::npos && close + 1 < authority.size() &&
            authority[close + 1] == ':')
            portColon = close + 1;
    } else {
        portColon = authority.rfind(':');
        if (portColon != std::string::npos)
            result.host = authority.substr(0, portColon);
    }
    if (portColon != std::string::npos && portColon + 1 < authority.size())
        result.port = authority.substr(portColon + 1);
    return result;
}

struct FileDescriptor {
    int fd;
    ~FileDescriptor() {
        if (fd >= 0)
            close(fd);
    }
};

struct AddressInfoDeleter {
    void operator()(addrinfo *info) const { freeaddrinfo(info); }
};

// 0 when a connection opened, ETIMEDOUT when nothing answered in time, else the connect error.
int TryConnect(const addrinfo &address, std::chrono::milliseconds timeout) {
    const FileDescriptor socketFd{socket(address.ai_family,
                                         address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                         address.ai_protocol)};
    if (socketFd.fd < 0)
        return errno;
    if (connect(socketFd.fd, address.ai_addr, address.ai_addrlen) == 0)
        return 0;
    if (errno != EINPROGRESS)
        return errno;
    pollfd waiting{socketFd.fd, POLLOUT, 0};
    int ready;
    while ((ready = poll(&waiting, 1, static_cast<int>(timeout.count()))) < 0 && errno == EINTR) {
    }
    if (ready == 0)
        return ETIMEDOUT;
    int error = 0;
    socklen_t length = sizeof error;
    if (ready < 0 || getsockopt(socketFd.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno;
    return error;
}

std::string RtspReason(const std::string &address, std::chrono::milliseconds timeout) {
    const HostAndPort target = SplitRtspAddress(address);
    if (target.host.empty())
        return "no host in the address";
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(target.host.c_str(), target.port.c_str(), &hints, &found) != 0 || !found)
        return "unknown host";
    const std::unique_ptr<addrinfo, AddressInfoDeleter> addresses(found);
    // The first address's answer stands unless a later address of the host connects.
    int firstError = -1;
    for (const addrinfo *address = found; address; address = address->ai_next) {
        const int error = TryConnect(*address, timeout);
        if (error == 0)
            return "no media stream there";
        if (firstError < 0)
            firstError = error;
    }
    if (firstError == ECONNREFUSED)
        return "connection refused";
    if (firstError == ETIMEDOUT)
        return "timed out";
    return std::strerror(firstError);
}

}  // namespace

std::string OpenFailureReason(const std::string &input, std::chrono::milliseconds connectTimeout) {
    // The library reads rtsp:// addresses in any letter case, everything else as a file name.
    if (strncasecmp(input.c_str(), kRtspScheme, sizeof kRtspScheme - 1) == 0)
        return RtspReason(input, connectTimeout);
    return LocalFileReason(input);
}
