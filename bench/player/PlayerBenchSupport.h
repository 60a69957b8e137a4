// What the player benches share: a temporary folder for the streams they make with the ffmpeg
// tool, running that tool as a child with its CPU time, libavcodec's time per picture, the
// process's own CPU time and a fed stream's header (the access units come from BenchSupport.h).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "bench/BenchSupport.h"
#include "qk_player.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double CpuSeconds(const rusage &usage) {
    auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// User and system CPU seconds of this process so far, all threads.
inline double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return CpuSeconds(usage);
}

// A folder under TMPDIR (or /tmp) that goes with everything in it.
class TempFolder {
public:
    TempFolder() {
        const char *base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/qkbench.XXXXXX";
        if (mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    bool Ok() const { return !path_.empty(); }
    std::string File(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct ChildRun {
    bool ok = false;        // exited with status 0
    double cpuSeconds = 0;  // user + system time of the child
    double wallSeconds = 0;
};

// Starts a child process (the program looked up on PATH), its input /dev/null; what it prints
// goes to the file `output`, or where this process prints when that is empty. Its pid, 0 when it
// could not start.
inline pid_t Spawn(std::vector<std::string> args, const std::string &output = {}) {
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!output.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Runs the ffmpeg tool with args (it reads no input and prints only its errors) and waits for it,
// with the child's CPU time from wait4.
inline ChildRun RunFfmpeg(const std::vector<std::string> &args) {
    std::vector<std::string> all = {FFMPEG_TOOL, "-nostdin", "-hide_banner", "-loglevel", "error"};
    all.insert(all.end(), args.begin(), args.end());
    ChildRun run;
    const auto start = Clock::now();
    const pid_t pid = Spawn(std::move(all));
    int status = 0;
    rusage usage{};
    if (pid == 0 || wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.wallSeconds = SecondsSince(start);
    run.cpuSeconds = CpuSeconds(usage);
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// Milliseconds per picture of libavcodec's H.264 decoder on one thread over the units (best of
// three runs).
inline double DecodeMsPerPicture(const std::vector<AccessUnit> &units) {
    double best = 1e300;
    for (int run = 0; run < 3; ++run) {
        AVCodecContext *context = OpenPeerH264Decoder();
        AVPacket *packet = av_packet_alloc();
        AVFrame *frame = av_frame_alloc();
        int pictures = 0;
        const auto start = Clock::now();
        for (const AccessUnit &u : units) {
            av_new_packet(packet, int(u.bytes.size()));
            std::copy(u.bytes.begin(), u.bytes.end(), packet->data);
            avcodec_send_packet(context, packet);
            av_packet_unref(packet);
            while (avcodec_receive_frame(context, frame) == 0)
                ++pictures;
        }
        const double seconds = SecondsSince(start);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
        if (pictures > 0)
            best = std::min(best, seconds * 1000 / pictures);
    }
    return best;
}

// The header of a fed H.264 stream of width x height at rate pictures per second.
inline StreamFrameInfo H264StreamInfo(int width, int height, int rate, uint16_t flags) {
    StreamFrameInfo info{};
    info.videoCode = STREAM_VIDEO_H264;
    info.frameRate = uint16_t(rate);
    info.width = uint16_t(width);
    info.height = uint16_t(height);
    info.mediaKind = STREAM_MEDIA_VIDEO;
    info.streamFlags = flags;
    return info;
}

inline int Feed(QK_HANDLE player, const AccessUnit &unit, uint32_t timestamp) {
    StreamFrameInfo info = H264StreamInfo(0, 0, 0, 0);
    info.frameType = unit.key ? 1 : 0;
    info.timestamp = timestamp;
    return QK_InputData(player, unit.bytes.data(), int(unit.bytes.size()), &info);
}

// The value at fraction q (0..1) of sorted values.
inline double Quantile(const std::vector<double> &sorted, double q) {
    if (sorted.empty())
        return 0;
    const size_t at = std::min(sorted.size() - 1, size_t(q * double(sorted.size() - 1) + 0.5));
    return sorted[at];
}

}  // namespace bench
